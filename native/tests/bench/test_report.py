"""report.py, the benchmark table: a figure that cannot be judged fails the report."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

REPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "report.py")

MET = {"figure": "met", "ours": 1.0, "floor": 1.0, "unit": "ms", "target": 1.2}
UNDER_LIMIT = {"figure": "under a limit", "ours": 5.0, "unit": "ms", "limit": 16}
ONLY_MEASURED = {"figure": "only measured", "ours": 5.0, "unit": "ms"}


def store_run(floor_ms):
    """Google Benchmark's JSON as crm-store-bench writes it: one iteration."""
    return {"benchmarks": [{"run_name": "get_today@100000", "run_type": "iteration",
                            "ours_ms": 2.0, "floor_ms": floor_ms}]}


class ReportTest(unittest.TestCase):
    def report(self, *files, options=()):
        with tempfile.TemporaryDirectory(prefix="crm-report-") as tmp:
            paths = []
            for i, content in enumerate(files):
                paths.append(os.path.join(tmp, "%d.json" % i))
                with open(paths[-1], "w") as f:
                    json.dump(content, f)
            run = subprocess.run([sys.executable, REPORT, *options, *paths], capture_output=True, text=True,
                                 timeout=60)
        return run.returncode, run.stdout, run.stderr

    def test_judged_figures_pass_with_their_verdicts(self):
        status, out, err = self.report({"figures": [MET, UNDER_LIMIT, ONLY_MEASURED]},
                                       store_run(1.0))
        self.assertEqual(status, 0, err)
        verdicts = {line.split("  ")[0]: line.rstrip().rsplit("  ", 1)[-1] for line in out.splitlines()[2:]}
        self.assertEqual(verdicts["met"], "<= 1.2x met")
        self.assertEqual(verdicts["under a limit"], "< 16.0 ms met")
        self.assertEqual(verdicts["get_today @ 100,000"], "<= 2x met")
        self.assertTrue(verdicts["only measured"].endswith("-"), out)

    def test_the_records_table_has_each_judged_figure_with_its_target_and_verdict(self):
        missed = dict(MET, figure="missed", ours=1.5)
        over = dict(UNDER_LIMIT, figure="over a limit", ours=16.5)
        status, out, err = self.report({"figures": [MET, missed, UNDER_LIMIT, over, ONLY_MEASURED]},
                                       options=["--markdown"])
        self.assertEqual(status, 0, err)
        self.assertEqual(out.splitlines(), [
            "| figure | target | latest | verdict |",
            "|---|---|---|---|",
            "| met | <= 1.2x floor | 1.00x (1.000 ms / 1.000 ms) | met |",
            "| missed | <= 1.2x floor | 1.50x (1.500 ms / 1.000 ms) | **missed** |",
            "| under a limit | < 16.0 ms | 5.000 ms | met |",
            "| over a limit | < 16.0 ms | 16.5 ms | **missed** |",
        ])
        # A figure that cannot be judged is in the table as failed, and fails the report.
        status, out, err = self.report({"figures": [MET, dict(MET, figure="zero", floor=0)]}, options=["--markdown"])
        self.assertEqual(status, 1, err)
        self.assertIn("| zero | <= 1.2x floor | - | failed: the floor is 0, not a positive number |", out)

    def test_a_figure_that_cannot_be_judged_fails_the_report(self):
        cases = [
            # (what is wrong, the files, what the error names)
            ("a zero floor", [{"figures": [MET, dict(MET, figure="zero", floor=0)]}], "zero: the floor is 0"),
            ("a null floor", [{"figures": [dict(MET, figure="null", floor=None)]}], "null: no floor"),
            ("a target without a floor", [{"figures": [{"figure": "bare", "ours": 1.0, "target": 1.5}]}],
             "bare: no floor"),
            ("a zero floor beside a limit", [{"figures": [dict(UNDER_LIMIT, figure="both", floor=0.0)]}],
             "both: the floor is 0.0"),
            ("no measured value", [{"figures": [dict(MET, figure="empty", ours=None)]}], "empty: no measured value"),
            ("a store figure with a zero floor", [store_run(0.0)], "get_today @ 100,000: the floor is 0.0"),
            ("a benchmark that failed", [{"benchmarks": [{"run_name": "get_today@1000", "error_occurred": True,
                                                          "error_message": "no such table"}]}],
             "get_today @ 1,000: no such table"),
            ("no figure at all", [{"figures": []}, {"benchmarks": []}], "no benchmark gave a figure"),
        ]
        for what, files, named in cases:
            with self.subTest(what):
                status, _, err = self.report(*files)
                self.assertEqual(status, 1, err)
                self.assertIn(named, err)


if __name__ == "__main__":
    unittest.main()

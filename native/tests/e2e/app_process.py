"""native/tests/package/test_package.py imports AppProcess by this name; it lives in support.py."""

from support import AppProcess

__all__ = ["AppProcess"]

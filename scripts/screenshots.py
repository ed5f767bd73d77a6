"""README's screenshots (docs/screenshots), taken from the real window with the
same few contacts each time. Run by scripts/screenshots.sh, which builds the
program and gives it a display.
"""

import datetime
import os
import sys
import tempfile
import time

from selenium.webdriver.common.by import By

from support import READY_JS, AppSession, Page, local_date, window_screenshot, xdotool

SIZE = ("1180", "800")
DARK = {"GTK_THEME": "Adwaita:dark"}

TODAY = [
    dict(name="Ada Lovelace", company="Analytical Engines", email="ada@lovelace.example", phone="+44 20 7946 0018",
         next_action=local_date(days=-6), next_action_note="VAT return", tags="vip",
         address="12 St James's Square\nLondon SW1Y 4JH"),
    dict(name="Kenji Nakamura", phone="+81 3 1234 5678", next_action=local_date(days=-1)),
    dict(name="François Dubois", company="Crème Brûlée SARL", email="francois@dubois.example",
         next_action=local_date(), next_action_note="annual accounts"),
    dict(name="Ana Núñez", phone="+34 91 123 4567", tags="lead"),
    dict(name="Grace Hopper", company="Navy", email="grace@navy.example"),
]

IMPORT_CSV = ("Name,Company,E-mail Address,Business Phone,Business Street,Business City,Notes\r\n"
              "Jürgen Dubois,Dubois Steuerberatung,juergen@dubois.example,+49 30 5550 1200,Hauptstraße 4,Berlin,"
              "Annual accounts\r\n"
              "Zoë Østergaard,Fjord Design,zoe@fjord.example,+45 3312 4455,,,\r\n"
              "Marta Kowalski,Kowalski Bakery,marta@bakery.example,555-0199,,,\r\n"
              "Ann Lee,Lee & Co,ann@leeco.example,555-0101,41 Main St,Springfield,\r\n")


def birthday_in(days, born):
    day = datetime.date.today() + datetime.timedelta(days=days)
    return "%04d-%02d-%02d" % (born, day.month, day.day)


def detail(label, value, preferred=False):
    return {"label": label, "value": value, "preferred": preferred}


MAYA = dict(name="Maya Thornton", company="Thornton Landscaping", tags="client, vip", details={
    "emails": [detail("work", "maya@thornton.example", True), detail("home", "maya.t@mail.example")],
    "phones": [detail("work", "+1 555 0142", True), detail("mobile", "+1 555 0199"), detail("fax", "555 0111")],
    "addresses": [detail("work", "14 Orchard Lane\nBrindlecove", True)],
    "birthday": birthday_in(2, 1984)})
PRIYA = dict(name="Priya Nair", phone="+1 555 0177", details={"birthday": birthday_in(5, 1990)})


class Shots:
    def __init__(self, folder):
        self.folder = folder

    def page(self, env=None):
        return AppSession(extra_env=env or {})

    def shoot(self, app, name):
        window = app.window()
        xdotool("windowsize", "--sync", window, *SIZE)
        xdotool("mousemove", "0", "0")
        time.sleep(1.5)  # the window's new size drawn, and any fade-in over
        window_screenshot(window, os.path.join(self.folder, name))
        print("wrote", name)

    def today_and_contacts(self, suffix, env=None):
        with self.page(env) as app:
            p = Page(app)
            app.wait_for(READY_JS)
            ids = [p.store(**c) for c in TODAY]
            self.assertTrue(app.invoke("set_followup_repeat", {"id": ids[0], "repeat": "3m"}))
            for quiet in ids[3:]:
                p.make_quiet(quiet)
            p.db("UPDATE customers SET created_at = datetime('now', '-47 days') WHERE id = ?", ids[4])
            p.reload()
            self.shoot(app, "today%s.png" % suffix)
            p.open_contact(ids[0])
            app.wait_for("return document.getElementById('fName') !== null;")
            self.shoot(app, "contacts%s.png" % suffix)

    def assertTrue(self, answer):
        assert answer["ok"], answer

    def import_preview(self):
        with tempfile.TemporaryDirectory(prefix="crm-shot-") as tmp:
            path = os.path.join(tmp, "contacts.csv")
            with open(path, "w", encoding="utf-8") as f:
                f.write(IMPORT_CSV)
            with self.page({"CRM_TEST_OPEN_PATH": path}) as app:
                p = Page(app)
                app.wait_for(READY_JS)
                p.store(name="Ann Lee", company="Lee & Co", email="ann@leeco.example", phone="555-0101")
                p.reload()
                p.click("Import…")
                app.wait_for("return document.getElementById('importModal').classList.contains('open');")
                self.shoot(app, "import.png")

    def details_and_birthdays(self):
        with self.page() as app:
            p = Page(app)
            app.wait_for(READY_JS)
            p.store(name="Jonah Reyes", company="Reyes Bakery")
            maya = p.store(**MAYA)
            p.store(**PRIYA)
            p.reload()
            self.shoot(app, "birthdays.png")
            p.open_contact(maya)
            app.wait_for("return document.getElementById('fName') !== null;")
            p.d.find_element(By.TAG_NAME, "body").click()
            self.shoot(app, "details.png")


def main(folder):
    shots = Shots(folder)
    shots.today_and_contacts("")
    shots.today_and_contacts("-dark", DARK)
    shots.import_preview()
    shots.details_and_birthdays()


if __name__ == "__main__":
    main(sys.argv[1])

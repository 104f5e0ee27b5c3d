#!/usr/bin/python3
"""The program's window as its owners meet it: read through the accessibility tree (AT-SPI) as a
screen reader reads it, worked with the keyboard alone, in the system's language and at any
scale. The program and the simulated instrument run as programs of their own on a private bus.

  window_test.py PROGRAM SIMULATOR CASE [--catalog PO] [--screens DIR --name NAME]

CASE is one of:
  tree             the button "Update" and the status label "Your current OS is v1.10.", then an
                   update pressed through the button's accessible action, its texts followed
  key-Return, key-space, key-alt+u
                   Tab reaches the button and draws its focus, the key presses it
  language         the status texts of a whole update are the catalog's (--catalog) translations,
                   and the instrument's own display still shows its English texts; with --screens,
                   a picture of the window while it sends the update (updating.png)
  hint             an instrument left in update mode: the hint line under the status label reads that
                   an earlier update did not finish; the update then fails at its erase, and a
                   push button "Save report..." appears, enabled, which Tab brings the focus to
  scaled           run with GDK_SCALE=2: the window is twice the layout's 400 x 170, and the status
                   label lies whole within it, clear of the button
  picture          a picture of the window once the instrument is connected (--screens, --name)

Needs a display (Xvfb), a D-Bus session with the accessibility bus (run it under dbus-run-session)
and xdotool; the language and scale come from the environment (LANG, GDK_SCALE).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

LIMIT = 30.0  # seconds; reached only when a case fails
CONNECTED = "Your current OS is v1.10."
COMPLETED = "Update completed successfully."
UNFINISHED = "An earlier update did not finish. Press Update to finish it."
ERASE_REFUSED = "ERROR: Synth refused to erase block 0: 1"
REPORT = "Save report..."
# The instrument's own display: these texts are never translated.
INSTRUMENT_TEXTS = ["Erasing...", "Receiving..."]


def fail(text):
    print("FAIL: " + text, flush=True)
    sys.exit(1)


def pump():
    # Bounded: the accessibility library keeps sources of its own ready.
    context = GLib.MainContext.default()
    for _ in range(100):
        if not context.iteration(False):
            break


def wait_for(what, limit=LIMIT):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        pump()
        value = what()
        if value:
            return value
        time.sleep(0.02)
    return None


def walk(node):
    if node is None:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i))


def role(node):
    return node.get_role_name()


def catalog(po_path):
    """msgid -> msgstr of a .po file."""
    entries = {}
    text = open(po_path, encoding="utf-8").read()
    for block in text.split("\n\n"):
        ids = re.search(r'^msgid ((?:".*"\n?)+)msgstr ((?:".*"\n?)+)', block, re.M)
        if ids:
            unquote = lambda part: "".join(eval(line) for line in part.strip().split("\n"))  # noqa: E731
            entries[unquote(ids.group(1))] = unquote(ids.group(2))
    return entries


class Session:
    def __init__(self, program, simulator, sim_options=()):
        self.bus = tempfile.mkdtemp(prefix="orla-bus.")
        self.env = dict(os.environ, MORVIK_USB_BUS=self.bus)
        self.status_file = os.path.join(self.bus, "instrument.status")
        self.sim_log = open(os.path.join(self.bus, "sim.log"), "w+")
        self.sim = subprocess.Popen(
            [simulator, "--reboot-delay=200", "--status-file=" + self.status_file] + list(sim_options),
            env=self.env, stdout=self.sim_log, stderr=subprocess.STDOUT)
        self.program = subprocess.Popen([program], env=self.env)
        try:
            self.app = wait_for(self.find_app)
            if self.app is None:
                fail("the program does not show in the accessibility tree")
            self.window = wait_for(self.find_window)
            if self.window is None:
                fail("no window of the program on the display")
        except BaseException:
            # fail() leaves by SystemExit: neither program may outlive the test.
            self.close()
            raise

    def close(self):
        for process in (self.program, self.sim):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
        self.sim_log.close()
        shutil.rmtree(self.bus, ignore_errors=True)

    def find_app(self):
        if self.program.poll() is not None:
            fail("the program ended")
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == self.program.pid:
                # Names are read from the program; the events that pump() takes in renew them.
                app.clear_cache()
                return app
        return None

    def find_window(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.program.pid)],
                               capture_output=True, text=True).stdout.split()
        return found[0] if found else None

    def nodes(self, wanted_role):
        return [node for node in walk(self.app) if role(node) == wanted_role]

    def showing_buttons(self):
        return [node for node in self.nodes("push button")
                if node.get_state_set().contains(Atspi.StateType.SHOWING)]

    def button(self):
        """Update: the one push button that shows until an update fails."""
        buttons = self.showing_buttons()
        return buttons[0] if len(buttons) == 1 else None

    def report_button(self):
        buttons = [node for node in self.showing_buttons() if node.get_name() == REPORT]
        return buttons[0] if len(buttons) == 1 else None

    def labels(self):
        return [node.get_name() for node in self.nodes("label")]

    def status(self, texts):
        """The first of texts that a label reads, its line breaks aside: the status line wraps long
        texts, at a space or, in Japanese, between two characters."""
        bare = lambda text: text.replace("\n", "").replace(" ", "")  # noqa: E731
        names = [bare(name) for name in self.labels()]
        for text in texts:
            if bare(text) in names:
                return text
        return None

    def instrument(self, key):
        try:
            for line in open(self.status_file):
                if line.startswith(key + "="):
                    return line.strip().split("=", 1)[1]
        except OSError:
            pass
        return ""

    def updating(self):
        try:
            return int(self.instrument("packets_in") or 0) > 2
        except ValueError:
            return False

    def sim_output(self):
        self.sim_log.flush()
        with open(self.sim_log.name) as log:
            return log.read()

    def picture(self, path):
        subprocess.run(["import", "-window", self.window, path], check=True)

    def button_pixels(self):
        """The button's pixels on the screen, as PPM bytes."""
        extents = self.button().get_extents(Atspi.CoordType.SCREEN)
        geometry = "%dx%d+%d+%d" % (extents.width, extents.height, extents.x, extents.y)
        return subprocess.run(["import", "-window", "root", "-crop", geometry, "ppm:-"],
                              capture_output=True, check=True).stdout


def case_tree(session):
    button = wait_for(session.button)
    if button is None or button.get_name() != "Update":
        fail("no button named Update: %s" % [(role(n), n.get_name()) for n in walk(session.app)])
    if not wait_for(lambda: session.status([CONNECTED])):
        fail("no label reads %r: %s" % (CONNECTED, session.labels()))
    states = button.get_state_set()
    for state in (Atspi.StateType.ENABLED, Atspi.StateType.SENSITIVE, Atspi.StateType.FOCUSABLE):
        if not states.contains(state):
            fail("the button is not %s once the instrument is there" % state.value_nick)
    if "v1.12" not in session.labels():
        fail("no label shows the carried OS v1.12: %s" % session.labels())
    # Pressed as a screen reader presses it; the status label follows the update.
    names = [button.get_action_name(i) for i in range(button.get_n_actions())]
    if "click" not in names:
        fail("the button offers no click action: %s" % names)
    button.do_action(names.index("click"))
    if not wait_for(lambda: session.status([COMPLETED]), limit=120):
        fail("the status label never read %r: %s" % (COMPLETED, session.labels()))
    print("tree: button %r, status %r, then %r" % (button.get_name(), CONNECTED, COMPLETED))


def case_key(session, key):
    if not wait_for(lambda: session.status([CONNECTED])):
        fail("no label reads %r: %s" % (CONNECTED, session.labels()))
    subprocess.run(["xdotool", "windowfocus", "--sync", session.window], check=True)
    time.sleep(0.3)
    before = session.button_pixels()
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Tab"], check=True)
    focused = lambda: session.button().get_state_set().contains(Atspi.StateType.FOCUSED)  # noqa: E731
    if not wait_for(focused, limit=5):
        fail("Tab does not bring the focus to the Update button")
    time.sleep(0.3)
    if session.button_pixels() == before:
        fail("the focused button looks as it did without the focus")
    if session.updating():
        fail("the update started before the key was pressed")
    subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True)
    if not wait_for(session.updating, limit=10):
        fail("%s does not press Update" % key)
    print("key: Tab focuses Update visibly, %s presses it" % key)


def case_hint(session):
    # The hint line is a label of its own, read as the status label is.
    if not wait_for(lambda: session.status([UNFINISHED])):
        fail("no label reads %r: %s" % (UNFINISHED, session.labels()))
    if session.report_button() is not None:
        fail("%r shows before any update failed" % REPORT)
    button = wait_for(session.button)
    if button is None or not wait_for(lambda: button.get_state_set().contains(Atspi.StateType.ENABLED)):
        fail("Update is not there to finish the earlier update")
    button.do_action(0)
    if not wait_for(lambda: session.status([ERASE_REFUSED]), limit=60):
        fail("the status label never read %r: %s" % (ERASE_REFUSED, session.labels()))
    report = wait_for(session.report_button)
    if report is None:
        fail("no push button %r after the failure: %s" % (REPORT, [(role(n), n.get_name()) for n in walk(session.app)]))
    states = report.get_state_set()
    for state in (Atspi.StateType.ENABLED, Atspi.StateType.SENSITIVE, Atspi.StateType.FOCUSABLE):
        if not states.contains(state):
            fail("%r is not %s" % (REPORT, state.value_nick))
    # Update is disabled after the failure: Tab lands on the report's button.
    subprocess.run(["xdotool", "windowfocus", "--sync", session.window], check=True)
    time.sleep(0.3)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Tab"], check=True)
    if not wait_for(lambda: report.get_state_set().contains(Atspi.StateType.FOCUSED), limit=5):
        fail("Tab does not bring the focus to %r" % REPORT)
    print("hint: %r read, then %r, and %r focused by Tab" % (UNFINISHED, ERASE_REFUSED, REPORT))


def case_language(session, po_path, screens=None):
    texts = catalog(po_path)
    expected = [texts[t] for t in ("Rebooting to update mode...", "Freeing space for update...",
                                   "Sending update...", "Restarting...", "Waiting for reboot to complete...",
                                   "Update completed successfully.")]
    connected = texts["Your current OS is %s."].replace("%s", "v1.10")
    if not wait_for(lambda: session.status([connected])):
        fail("no label reads %r: %s" % (connected, session.labels()))
    button = session.button()
    label = texts["Update"].replace("(&U)", "").replace("&", "")
    if button.get_name() != label:
        fail("the button reads %r, not %r" % (button.get_name(), label))
    button.do_action(0)
    seen = [connected]
    end = time.monotonic() + 120
    while seen[-1] != expected[-1] and time.monotonic() < end:
        pump()
        now = session.status([connected] + expected)
        if now is not None and now != seen[-1]:
            seen.append(now)
            if screens and now == texts["Sending update..."]:
                session.picture(os.path.join(screens, "updating.png"))
        time.sleep(0.005)
    if seen[-1] != expected[-1]:
        fail("the update did not end with %r; seen: %s; labels now: %s" % (expected[-1], seen, session.labels()))
    # Every text seen is the catalog's, in the workflow's order (a quick step may pass unseen).
    order = [connected] + expected
    if [order.index(t) for t in seen] != sorted(order.index(t) for t in seen):
        fail("the texts came out of order: %s" % seen)
    output = session.sim_output()
    for text in INSTRUMENT_TEXTS:
        if text not in output:
            fail("the instrument's display did not show %r:\n%s" % (text, output))
    print("language: %s" % " | ".join(seen))


def case_scaled(session):
    if not wait_for(lambda: session.status([CONNECTED])):
        fail("no label reads %r: %s" % (CONNECTED, session.labels()))
    shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", session.window],
                           capture_output=True, text=True, check=True).stdout
    geometry = dict(line.split("=", 1) for line in shell.split())
    size = (int(geometry["WIDTH"]), int(geometry["HEIGHT"]))
    if size != (800, 340):
        fail("the window is %dx%d, not twice 400x170" % size)
    extents = lambda node: node.get_extents(Atspi.CoordType.SCREEN)  # noqa: E731
    frame = extents(session.nodes("frame")[0])
    button = extents(session.button())
    label = [extents(n) for n in session.nodes("label") if n.get_name() == CONNECTED][0]
    inside = (frame.x <= label.x and label.x + label.width <= frame.x + frame.width and frame.y <= label.y
              and label.y + label.height <= frame.y + frame.height)
    clear = label.x + label.width <= button.x or button.x + button.width <= label.x
    if not inside or not clear:
        fail("the status label at %d,%d %dx%d is not whole beside the button at %d,%d %dx%d in %dx%d" %
             (label.x, label.y, label.width, label.height, button.x, button.y, button.width, button.height,
              frame.width, frame.height))
    print("scaled: window %dx%d, status label whole beside the button" % size)


def main():
    args = sys.argv[1:]
    if len(args) < 3:
        fail(__doc__)
    program, simulator, case = args[:3]
    options = dict(zip(args[3::2], args[4::2]))
    sim_options = ["--update-mode", "--fault=CITEraseBlock:fail"] if case == "hint" else []
    session = Session(program, simulator, sim_options)
    try:
        if case == "tree":
            case_tree(session)
        elif case.startswith("key-"):
            case_key(session, case[len("key-"):])
        elif case == "scaled":
            case_scaled(session)
        elif case == "hint":
            case_hint(session)
        elif case == "language":
            case_language(session, options["--catalog"], options.get("--screens"))
        elif case == "picture":
            texts = catalog(options["--catalog"]) if "--catalog" in options else {}
            connected = texts.get("Your current OS is %s.", "Your current OS is %s.").replace("%s", "v1.10")
            if not wait_for(lambda: session.status([connected])):
                fail("no label reads %r: %s" % (connected, session.labels()))
            time.sleep(0.5)
            os.makedirs(options["--screens"], exist_ok=True)
            path = os.path.join(options["--screens"], options["--name"] + ".png")
            session.picture(path)
            print("picture: " + path)
        else:
            fail("no case " + case)
    finally:
        session.close()


if __name__ == "__main__":
    main()

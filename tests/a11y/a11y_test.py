#!/usr/bin/python3
"""The order window as a screen reader receives it over AT-SPI.

  /usr/bin/python3 a11y_test.py --window build/tests/a11y/a11y_window \\
      --ftp-server tests/ftp/ftpserver.py

It runs itself again inside a private X server and D-Bus session
(xvfb-run -a dbus-run-session), with a runtime folder of its own for the
accessibility bus. There it starts the test FTP server on 127.0.0.1 and the
window (a11y_window: the program's window with the test's server and file
choices), finds the window on the accessibility bus as a screen reader does,
and checks:

  - every field, list and the grid by role and name (the words of its label);
  - the finishing boxes' captions and descriptions (their hints);
  - the grid's column titles as headers, and cells read with their header;
  - each status change of an order run reaching the bus once, the keyboard
    staying where it was;
  - an error box taking the keyboard, and Enter giving it back.

Every wait has a limit; the server, the window, the buses and the folders go
away at the end whatever happened. Exit status 0 only when every check passed.
"""

import argparse
import importlib.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

WAIT_SECONDS = 20  # the longest any one step may take
UPLOAD_SECONDS = 60  # the whole order run
SESSION_SECONDS = 150  # everything, X server and buses included

# Controls by role and the words of their label (the name less blanks and colon).
NAMED_CONTROLS = [
    ("text", "目前檔案"),
    ("text", "寬"),
    ("text", "高"),
    ("text", "輸出材質"),
    ("text", "份數"),
    ("text", "才數"),
    ("text", "單價"),
    ("text", "總價"),
    ("text", "後加工"),
    ("text", "姓名"),
    ("text", "電話"),
    ("text", "地址"),
    ("text", "備註"),
    ("list", "待傳檔案"),
    ("list", "輸出材質"),
    ("table", "輸出明細"),
    ("text", "使用說明"),
    ("label", "訂單總價"),
    ("progress bar", "整體進度"),
    # The tab 傳送紀錄.
    ("page tab", "傳送紀錄"),
    ("label", "本訂單的檔案"),
    ("table", "本訂單的檔案"),
    ("label", "本訂單合計"),
    ("label", "傳送狀態"),
    ("label", "過去的訂單"),
    ("table", "過去的訂單"),
    ("push button", "開啟收據資料夾"),
]

# The finishing boxes: caption (the name) and hint (the description).
FINISHING_BOXES = [
    ("霧面", ""),
    ("亮面", ""),
    ("裱雙面", "每才加15元"),
    ("貼合成板", "每才20元"),
    ("貼卡紙", "每才20元"),
    ("加腳架", "每支250元"),
    ("室內布條", ""),
    ("室外布條", ""),
    ("打洞", ""),
    ("加鋁框", "請洽詢價格"),
    ("加塑膠框", "請洽詢價格"),
    ("車繩子", ""),
    ("加塑膠掛軸", "每組100元"),
    ("加鋁掛軸", "每30公分100元"),
    ("正面背膠", "每才加15元"),
]

COLUMN_TITLES = ["檔名", "寬(cm)", "高(cm)", "紙質", "份數", "才數", "單價", "總價", "後加工"]

# A line just added and given a width of 60 by typing, as a screen reader
# reads its cells: the column header, then the cell.
READ_CELLS = [
    ("寬(cm)", "60"),
    ("紙質", "相紙冷裱"),
    ("份數", "1"),
    ("單價", "50"),
]

# The status texts of an order run of two small files, in order: the names
# are checked at the shop first; the order details file and each file go in
# one block, so their progress is 100% at once. A text set again unchanged is
# no news and is not announced again.
STATUS_TEXTS_OF_RUN = ["檢查檔名", "傳檔中", "傳送輸出明細", "100%", "傳檔中", "100%", "100%",
                       "傳送完畢"]

# The status once the question before sending was answered 取消.
STATUS_WENT_BACK = "已取消上傳"
ORDER_TOTAL = "訂單總價"
RUN_PROGRESS = "整體進度"
# The whole run's progress line is announced at most this often.
ANNOUNCE_SECONDS = 5
APP_NAME = "online-output"
REFUSED_NAME = "한글.bin"  # Hangul: code page 950 cannot hold it
XK_RETURN = 0xFF0D
XK_ESCAPE = 0xFF1B


def words(name):
    """The words of a label: its text less trailing blanks and colon."""
    return name.strip().rstrip(":：").strip()


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what):
        print(f"{'ok  ' if ok else 'FAIL'}  {what}", flush=True)
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        return ok


# --- outside: the private session ---------------------------------------------


def run_in_private_session(argv):
    """Runs this script with --inside under its own X server and D-Bus
    session; the runtime folder keeps the accessibility bus's socket out of
    the user's folders. Returns the inner run's exit status."""
    for tool in ("xvfb-run", "dbus-run-session", "xauth"):
        if shutil.which(tool) is None:
            print(f"FAIL  {tool} is missing (Debian: xvfb, dbus-daemon, xauth)")
            return 1
    if importlib.util.find_spec("pyatspi") is None:
        print("FAIL  pyatspi is missing (Debian: python3-pyatspi, at-spi2-core)")
        return 1
    with tempfile.TemporaryDirectory(prefix="a11y-session-") as session:
        runtime = os.path.join(session, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_CACHE_HOME=os.path.join(session, "cache"),
                   GSETTINGS_BACKEND="memory")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("AT_SPI_BUS_ADDRESS", None)
        inner = subprocess.Popen(
            ["xvfb-run", "-a", "dbus-run-session", "--", "/usr/bin/python3", os.path.abspath(__file__),
             "--inside", *argv],
            env=env, start_new_session=True)
        try:
            return inner.wait(timeout=SESSION_SECONDS)
        except subprocess.TimeoutExpired:
            print(f"FAIL  the session took longer than {SESSION_SECONDS} s")
            return 1
        finally:
            # Whatever is left of the session (X server, buses) ends with it.
            try:
                os.killpg(inner.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            inner.wait()


# --- inside: the checks ----------------------------------------------------------


def inside(args):
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import GLib
    import pyatspi

    def role(obj):
        return obj.getRoleName()

    def describe(obj):
        try:
            return f"{role(obj)} {obj.name!r}"
        except Exception:  # noqa: BLE001 - an object that went away
            return "(gone)"

    def same(a, b):
        return a is not None and b is not None and a.path == b.path

    def pump(until, seconds, what):
        """Handles bus events until `until()` holds; raises after `seconds`."""
        context = GLib.MainContext.default()
        deadline = time.monotonic() + seconds
        while not until():
            if time.monotonic() > deadline:
                raise TimeoutError(f"no {what} within {seconds} s")
            GLib.timeout_add(50, lambda: False)  # wakes the iteration below
            context.iteration(True)

    def find_all(root, wanted_role, name_words=None):
        return pyatspi.utils.findAllDescendants(
            root, lambda o: o is not None and role(o) == wanted_role
            and (name_words is None or words(o.name or "") == name_words))

    def find_one(root, wanted_role, name_words):
        found = find_all(root, wanted_role, name_words)
        if len(found) != 1:
            raise LookupError(f"{len(found)} objects {wanted_role} {name_words!r}, not one")
        return found[0]

    def the_grid(app):
        # The order sheet, by its name: the tab 傳送紀錄 holds tables too.
        grids = find_all(app, "table", "輸出明細")
        if len(grids) != 1:
            raise LookupError(f"{len(grids)} tables 輸出明細, not one")
        return grids[0]

    class Events:
        """Focus, name and text events as they arrive. Qt sends no new name
        with a name change: the name kept here is the one read on arrival."""

        def __init__(self):
            self.log = []  # (type, source, detail1, name when handled)
            for event_type in ("object:state-changed:focused",
                               "object:property-change:accessible-name", "object:text-changed"):
                pyatspi.Registry.registerEventListener(self._on_event, event_type)

        def _on_event(self, event):
            try:
                name = event.source.name
            except Exception:  # noqa: BLE001 - the source may be gone already
                name = None
            self.log.append((event.type, event.source, event.detail1, name))

        def mark(self):
            return len(self.log)

        def since(self, mark, prefix):
            return [e for e in self.log[mark:] if e[0].startswith(prefix)]

        def focus_gained(self, mark):
            return [e for e in self.since(mark, "object:state-changed:focused") if e[2] == 1]

        def focus_on(self, obj, seconds=WAIT_SECONDS):
            mark = self.mark()
            obj.queryComponent().grabFocus()
            pump(lambda: any(same(e[1], obj) for e in self.focus_gained(mark)), seconds,
                 f"focus on {describe(obj)}")

    def type_keys(text):
        for ch in text:
            pyatspi.Registry.generateKeyboardEvent(ord(ch), None, pyatspi.KEY_SYM)

    # -- the steps --

    def check_names(app, t):
        # One walk through the window (these names do not change meanwhile).
        controls = [(role(o), o.name or "") for o in
                    pyatspi.utils.findAllDescendants(app, lambda o: o is not None)]
        for wanted_role, name_words in NAMED_CONTROLS:
            found = [name for r, name in controls if r == wanted_role and words(name) == name_words]
            t.check(len(found) == 1, f"one {wanted_role} named {name_words!r} "
                    f"(found {len(found)}: {', '.join(repr(name) for name in found)})")
        unnamed = [name for r, name in controls if r == "text" and not words(name)]
        t.check(not unnamed, f"every edit field has a name ({len(unnamed)} without)")

    def check_finishing_boxes(app, t):
        group = find_one(app, "panel", "後加工(有些加工需額外收費)")
        boxes = [(o.name, o.description) for o in find_all(group, "check box")]
        for caption, hint in FINISHING_BOXES:
            t.check((caption, hint) in boxes, f"check box {caption!r} described as {hint!r}")
        t.check(len(boxes) == len(FINISHING_BOXES), f"{len(FINISHING_BOXES)} finishing boxes")

    def check_column_headers(app, t):
        table = the_grid(app).queryTable()
        t.check(table.nColumns == len(COLUMN_TITLES), f"the grid has {len(COLUMN_TITLES)} columns")
        for column, title in enumerate(COLUMN_TITLES):
            header = table.getColumnHeader(column)
            got = (role(header), header.name) if header is not None else None
            t.check(got == ("table column header", title),
                    f"column {column}: header {title!r} (got {got})")

    def add_files(app, events):
        find_one(app, "push button", "加入檔案").queryAction().doAction(0)
        waiting = find_one(app, "list", "待傳檔案")
        pump(lambda: waiting.childCount == 2, WAIT_SECONDS, "two entries in the waiting list")

    def check_cells_read_with_headers(app, events, t):
        table = the_grid(app).queryTable()
        current_file = find_one(app, "text", "目前檔案").queryText().getText(0, -1)
        rows = [r for r in range(table.nRows) if table.getAccessibleAt(r, 0).name == current_file]
        if not t.check(len(rows) == 1, f"one grid line shows the current file {current_file!r}"):
            return
        row = rows[0]
        events.focus_on(find_one(app, "text", "寬"))
        type_keys("60")
        width_column = COLUMN_TITLES.index("寬(cm)")
        pump(lambda: table.getAccessibleAt(row, width_column).name == "60", WAIT_SECONDS,
             "60 in the width cell")
        for title, text in READ_CELLS:
            # As a screen reader finds a cell's header: from the cell's index.
            cell = table.getAccessibleAt(row, COLUMN_TITLES.index(title))
            index = cell.getIndexInParent()
            header = table.getColumnHeader(table.getColumnAtIndex(index))
            spoken = f"{header.name} {cell.name}"
            t.check(spoken == f"{title} {text}" and table.getRowAtIndex(index) == row,
                    f"cell read as {title} {text} (got {spoken!r})")
        # Two lines without a height: the total, read as its description
        # under its own name, says so.
        total = find_one(app, "label", ORDER_TOTAL)
        pump(lambda: "2 個檔案尚未計價" in (total.description or ""), WAIT_SECONDS,
             "the order total counting both lines")
        t.check(total.description.startswith("合計: 0 才, 0 元"),
                f"{ORDER_TOTAL} reads {total.description!r}")

    def in_box(obj):
        return pyatspi.findAncestor(obj, lambda o: o is not None and role(o) == "alert") is not None

    def open_question(app, events, t):
        """開始上傳 on the order without sizes or the customer's name: the
        question takes the focus and reads what the order lacks."""
        opened = events.mark()
        find_one(app, "push button", "開始上傳").queryAction().doAction(0)
        pump(lambda: any(in_box(e[1]) for e in events.focus_gained(opened)), WAIT_SECONDS,
             "focus in the question before sending")
        box = next(w for w in app if w is not None and role(w) == "alert")
        message = " ".join(o.name for o in find_all(box, "label"))
        t.check("送出前請確認" in message and "姓名沒有填" in message,
                f"the question reads what the order lacks (read: {message!r})")

    def check_question_before_sending(app, events, t):
        open_question(app, events, t)
        closed = events.mark()
        pyatspi.Registry.generateKeyboardEvent(XK_ESCAPE, None, pyatspi.KEY_SYM)
        width = find_one(app, "text", "寬")
        try:
            pump(lambda: any(same(e[1], width) for e in events.focus_gained(closed)), WAIT_SECONDS,
                 "focus on 寬")
        except TimeoutError:
            pass
        gained = [describe(e[1]) for e in events.focus_gained(closed)]
        t.check(gained[-1:] == [describe(width)],
                f"Escape (取消) takes the focus to the first thing named (focus went to: {gained})")

    def check_status_announcements(app, run, events, t):
        status = find_one(app, "label", STATUS_WENT_BACK)
        remarks = find_one(app, "text", "備註")
        events.focus_on(remarks)
        # Pressed through its action, as a screen reader's user may; Enter
        # sends the order as it is, and the keyboard is back in 備註.
        progress_line = find_one(app, "label", RUN_PROGRESS + "說明")
        run_started = time.monotonic()
        open_question(app, events, t)
        answered = events.mark()
        pyatspi.Registry.generateKeyboardEvent(XK_RETURN, None, pyatspi.KEY_SYM)
        pump(lambda: any(same(e[1], remarks) for e in events.focus_gained(answered)), WAIT_SECONDS,
             "focus back in 備註")
        start = next(i for i in range(answered, len(events.log))
                     if events.log[i][0].startswith("object:state-changed:focused")
                     and events.log[i][2] == 1 and same(events.log[i][1], remarks)) + 1
        pump(lambda: status.name == "傳送完畢", UPLOAD_SECONDS, "status 傳送完畢")
        # Every event of the run has arrived once an event caused after it
        # has: a text put into 姓名 by the bus, which moves no focus.
        name = find_one(app, "text", "姓名")
        after = events.mark()
        name.queryEditableText().setTextContents("王小明")
        pump(lambda: any(same(e[1], name) for e in events.since(after, "object:text-changed")),
             WAIT_SECONDS, "text change in 姓名")
        end = next(i for i in range(after, len(events.log))
                   if events.log[i][0].startswith("object:text-changed") and same(events.log[i][1], name))
        run_events = events.log[start:end]

        announced = [e for e in run_events
                     if e[0] == "object:property-change:accessible-name" and same(e[1], status)]
        # The whole run's line: a few announcements, never two within a few seconds.
        run_took = time.monotonic() - run_started
        progress_news = [e for e in run_events if e[0] == "object:property-change:accessible-name"
                         and same(e[1], progress_line)]
        t.check(len(progress_news) <= 1 + run_took / ANNOUNCE_SECONDS,
                f"the run's progress line announced {len(progress_news)} times in {run_took:.1f} s")
        changes = [s for i, s in enumerate(STATUS_TEXTS_OF_RUN) if i == 0 or s != STATUS_TEXTS_OF_RUN[i - 1]]
        t.check(len(announced) == len(changes),
                f"status: {len(changes)} changes {changes}, one name-change event each "
                f"(got {len(announced)}; names read on arrival: {[e[3] for e in announced]})")
        t.check(role(status) == "label" and status.name == "傳送完畢", "status label reads 傳送完畢")
        # The closed question's window may still take the X focus for a moment
        # (no window manager here): an object gone since, and 備註's out and in
        # around it, move nothing the customer has.
        moves = [f"{describe(e[1])} {'in' if e[2] else 'out'}" for e in run_events
                 if e[0] == "object:state-changed:focused"]
        transient = {"(gone) in", "(gone) out"}
        if any(m in transient for m in moves):
            moves = [m for m in moves if m not in transient and not m.startswith(describe(remarks))]
        t.check(not moves and remarks.getState().contains(pyatspi.STATE_FOCUSED),
                f"the run moves no focus: it stays in 備註 (moved: {moves})")
        t.check({"a.bin", "b.bin"} <= set(os.listdir(run.inbox)), "the shop received both files")

    def check_error_box_focus(app, events, t):
        add = find_one(app, "push button", "加入檔案")
        events.focus_on(add)
        opened = events.mark()
        add.queryAction().doAction(0)  # chooses a file whose name is refused
        pump(lambda: any(in_box(e[1]) for e in events.focus_gained(opened)), WAIT_SECONDS,
             "focus in the error box")
        box = next(w for w in app if w is not None and role(w) == "alert")
        message = " ".join(o.name for o in find_all(box, "label"))
        t.check(box.name == "線上輸出" and REFUSED_NAME in message,
                f"error box 線上輸出 takes the focus and names {REFUSED_NAME}")
        closed = events.mark()
        pyatspi.Registry.generateKeyboardEvent(XK_RETURN, None, pyatspi.KEY_SYM)
        try:
            pump(lambda: any(same(e[1], add) for e in events.focus_gained(closed)), WAIT_SECONDS,
                 "focus back on 加入檔案")
        except TimeoutError:
            pass
        gained = [describe(e[1]) for e in events.focus_gained(closed)]
        t.check(gained[-1:] == ["push button '加入檔案'"]
                and add.getState().contains(pyatspi.STATE_FOCUSED),
                f"Enter closes the box and gives the focus back to 加入檔案 (focus went to: {gained})")

    # -- the run --

    t = Checks()
    began = time.monotonic()
    with Run(args) as run:
        events = Events()
        user, password = "a11y", "a11y-" + os.urandom(6).hex()
        port = run.start_server(user, password)
        good = [run.file("a.bin"), run.file("b.bin")]
        refused = [run.file(REFUSED_NAME)]
        run.start_window(port, user, password, [good, refused])

        app = None
        try:
            found = []

            def look():
                if run.window.poll() is not None:
                    raise RuntimeError(f"the window ended with {run.window.returncode}")
                found.extend(a for a in pyatspi.Registry.getDesktop(0)
                             if a is not None and a.name == APP_NAME
                             and a.get_process_id() == run.window.pid)
                return bool(found)

            pump(look, WAIT_SECONDS, "window on the accessibility bus")
            app = found[0]
            pump(lambda: len(find_all(app, "push button")) > 0, WAIT_SECONDS, "its controls")
        except (TimeoutError, RuntimeError) as error:
            t.check(False, f"the window is on the accessibility bus: {error}")

        # Each step goes on from where the one before left the window. One
        # that cannot go on fails, and the next is tried all the same.
        steps = [
            lambda: check_names(app, t),
            lambda: check_finishing_boxes(app, t),
            lambda: check_column_headers(app, t),
            lambda: add_files(app, events),
            lambda: check_cells_read_with_headers(app, events, t),
            lambda: check_question_before_sending(app, events, t),
            lambda: check_status_announcements(app, run, events, t),
            lambda: check_error_box_focus(app, events, t),
        ]
        for step in steps if app is not None else []:
            try:
                step()
            except (TimeoutError, LookupError) as error:
                t.check(False, f"step could not go on: {error}")
    print(f"took {time.monotonic() - began:.1f} s")
    print(f"{t.passed} passed, {t.failed} failed")
    return 1 if t.failed else 0


class Run:
    """The FTP server, the window and their folder; all gone on leaving."""

    def __init__(self, args):
        self.args = args
        self.folder = tempfile.mkdtemp(prefix="a11y-")
        self.inbox = os.path.join(self.folder, "inbox")
        os.mkdir(self.inbox)
        self.server = None
        self.window = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.server is not None and self.server.stdin:
            self.server.stdin.close()  # the server stops when its input ends
        for process in (self.window, self.server):
            if process is None:
                continue
            if process.poll() is None:
                process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=10)
        shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def file(self, name, size=4096):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(b"a11y" * (size // 4))
        return path

    def start_server(self, user, password):
        self.server = subprocess.Popen(
            ["/usr/bin/python3", self.args.ftp_server, "--root", self.inbox,
             "--log", os.path.join(self.folder, "commands.log"), "--user", user,
             "--lifetime", str(SESSION_SECONDS)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.server.stdin.write(password.encode() + b"\n")
        self.server.stdin.flush()
        line = self.server.stdout.readline().decode().split()
        if len(line) != 2 or line[0] != "PORT":
            raise RuntimeError(f"the FTP server did not start: {line}")
        return int(line[1])

    def start_window(self, port, user, password, choices):
        env = dict(
            os.environ,
            QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
            QT_QPA_PLATFORM="xcb",
            HOME=self.folder,
            XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
            XDG_DATA_HOME=os.path.join(self.folder, "data"),
            A11Y_FTP_PORT=str(port),
            A11Y_FTP_USER=user,
            A11Y_FTP_PASSWORD=password,
            A11Y_OPEN_FILES="\n\n".join("\n".join(c) for c in choices),
        )
        self.window = subprocess.Popen([self.args.window], env=env)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--window", required=True, help="the a11y_window executable")
    parser.add_argument("--ftp-server", required=True, help="tests/ftp/ftpserver.py")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.inside:
        sys.exit(run_in_private_session([a for a in sys.argv[1:] if a != "--inside"]))
    sys.exit(inside(args))


if __name__ == "__main__":
    main()

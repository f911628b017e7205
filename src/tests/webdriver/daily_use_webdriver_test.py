#!/usr/bin/env python3
"""Drives the real velto executable through WebKitWebDriver through a user's ordinary day in zsh.

New panes (a tab from Ctrl+T, a split from Alt+Shift+Right) show only the integrated prompt, nothing of
the shell's first prompt above it. Commands run in a pane keep their text in sight: the command menu's
button stays on the prompt's own line. A workspace made in the workspace panel, by a click on its button,
a typed name and Enter, shows a prompt in each of its tabs. The Paper theme, set in the settings file,
recolours the whole window: the frame, its buttons and every pane, the one without the focus too. The
git panel says it is reading until it knows the repository, and its "Discard all" question defaults to
Cancel. On a desktop without an editor, "Edit in settings file" says that the file could not be opened.

Keys and clicks are WebDriver actions; the terminals are read through `window.__veltoTerminals`, the panes
through `window.__veltoPanes`, and the window's pixels through screenshots.

    daily_use_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver, zsh or git is not installed. Every wait is bounded.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from velto_window import ALT, CONTROL, ENTER, RIGHT, SHIFT, VeltoWindow  # noqa: E402
from webdriver_client import (COMPOSITED, SKIPPED, Driver, decode_png, driver_arguments, driver_missing,  # noqa: E402
                              is_marker, isolated_env, near, report, run_checks, wait, write_shell_home)

PAPER = (0xF5, 0xF1, 0xE8)
# The shells found at start go into the file; zsh comes first among them, so new panes run zsh.
SETTINGS = "# The settings of the end-to-end test\n"
FILE = "notes.txt"


def prepare(home):
    write_shell_home(home, SETTINGS)
    with open(os.path.join(home, ".gitconfig"), "w") as config:
        config.write("[user]\n\tname = Velto Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n")
    repo = os.path.join(home, "repo")
    os.makedirs(repo)
    env = {**os.environ, "HOME": home, "GIT_CONFIG_NOSYSTEM": "1"}
    with open(os.path.join(repo, FILE), "w") as notes:
        notes.write("first\n")
    for args in (["init", "-q"], ["add", FILE], ["commit", "-q", "-m", "Start"]):
        subprocess.run(["git", *args], cwd=repo, env=env, check=True, timeout=20)
    with open(os.path.join(repo, FILE), "w") as notes:
        notes.write("first\na change to keep\n")


class DailyWindow(VeltoWindow):
    def wait_for_drawn_prompt(self, terminal, what):
        """The prompt as the user sees it: the text drawn over the prompt's marker line."""
        try:
            return wait(what, lambda: next((t for t in self.terminals("markerTexts(arguments[0])", terminal) or []
                                            if t.strip()), None), 30)
        except AssertionError as error:
            raise AssertionError(f"{error}; the terminal holds {self.lines(terminal)[-8:]!r}") from None

    def wait_for_new_pane(self, known, what):
        return wait(what, lambda: next((t for t in self.active_panes() if t not in known), None), 15)


def above_prompt(window, terminal):
    """The lines above the pane's first prompt: the shell's own output before the integration took over."""
    lines = window.lines(terminal)
    first = next(i for i, line in enumerate(lines) if is_marker(line))
    return [line for line in lines[:first] if line.strip()]


def check_first_pane(window, home):
    first = wait("the first pane", lambda: (window.active_panes() or [None])[0], 30)
    window.wait_for_marker(first, "the first pane's prompt")
    window.wait_for_drawn_prompt(first, "the prompt drawn in the first pane")
    assert not above_prompt(window, first), f"the first pane shows {above_prompt(window, first)!r} above its prompt"
    window.wait_for_focus("the keyboard in the first pane")
    wait("zsh, the first shell found, as the default", lambda: "shell.default = zsh" in open(
        os.path.join(home, ".velto", "velto.config")).read(), 15)
    window.first = first


def check_new_panes_show_only_the_prompt(window, _home):
    known = set(window.active_panes())
    window.press(CONTROL, "t")
    wait("Ctrl+T to open a tab", lambda: len(window.tabs()) == 2, 15)
    tab_pane = window.wait_for_new_pane(known, "the new tab's pane")
    window.wait_for_marker(tab_pane, "the new tab's prompt")
    window.wait_for_focus("the keyboard in the new tab")
    window.press(ALT, SHIFT, RIGHT)
    split = window.wait_for_new_pane({tab_pane}, "the pane split to the right")
    window.wait_for_marker(split, "the split pane's prompt")
    for name, terminal in (("the new tab", tab_pane), ("the split pane", split)):
        window.wait_for_drawn_prompt(terminal, f"the prompt drawn in {name}")
        assert not above_prompt(window, terminal), f"{name} shows {above_prompt(window, terminal)!r} above its prompt"
    window.tab_panes = [tab_pane, split]


def check_command_button_beside_the_prompt(window, _home):
    """The command menu's button lies on the marker line of its prompt and never over the next line."""
    terminal = wait("the focused pane", lambda: window.wait_for_focus("the keyboard in a pane"), 15)
    window.type("cd /tmp\n")
    window.type("git --version\n")
    wait("both commands to end", lambda: len([c for c in window.terminals("commands(arguments[0])", terminal) or []
                                              if c.get("returnCode") is not None]) >= 2, 15)

    def placed():
        return window.js("""
            const pane = document.querySelector(`app-pane[data-terminal-id="${arguments[0]}"]`);
            const screen = pane?.querySelector('.xterm-screen');
            const buttons = [...(pane?.querySelectorAll('.velto-marker button') ?? [])];
            if (!screen || buttons.length < 2) return null;
            const row = screen.getBoundingClientRect().height / window.__veltoTerminals.size(arguments[0]).rows;
            return buttons.map(b => { const r = b.getBoundingClientRect(), m = b.closest('.velto-marker').getBoundingClientRect();
              return {row, button: [r.top, r.bottom], line: [m.top, m.bottom]}; });""", terminal)
    for placed_button in wait("the command menu buttons of both commands", placed, 15):
        row, (top, bottom), (line_top, line_bottom) = (placed_button["row"], placed_button["button"],
                                                        placed_button["line"])
        assert line_bottom - line_top <= row + 1, f"the prompt's line is {line_bottom - line_top} high, a row {row}"
        assert top >= line_top - 1 and bottom <= line_bottom + 1, f"a button reaches past its line: {placed_button}"
    lines = window.lines(terminal)
    for command in ("cd /tmp", "git --version"):
        assert any(line == command for line in lines), f"{command!r} is not shown whole: {lines[-10:]!r}"


def check_new_workspace_shows_prompts(window, _home):
    """Both tabs of the window are copied into a new workspace; each of its tabs shows its prompt."""
    window.click(".rail-button[data-rail-label='Workspace']", "the workspace panel's button")
    window.click("app-workspace-side button.new", "the panel's New workspace button")
    wait("the name field to take the keyboard", lambda: window.js(
        "return document.activeElement?.matches('app-workspace-edit-dialog input') ?? false"), 10)
    window.type("Evening\n")
    wait("Enter to save the workspace and show it", lambda: any(
        w["name"] == "Evening" and w["isActive"] for w in window.js("return window.__veltoWorkspaces.list()")), 15)
    assert not window.rect("app-workspace-edit-dialog .dialog"), "the dialog stayed open"
    window.click(".side-menu-panel[data-label='Workspace'] button[aria-label='Close']", "the panel's close button")
    tabs = wait("the new workspace's two tabs", lambda: (lambda t: t if len(t) == 2 else None)(window.tabs()), 15)
    for index in (1, 0, 1):
        tab = window.tabs()[index]
        if not tab["active"]:
            window.click(f".tab[data-tab-id='{tab['id']}'] .title", f"tab {index + 1}")
            wait(f"tab {index + 1} to be shown", lambda: window.tabs()[index]["active"], 15)
        for terminal in window.active_panes():
            window.wait_for_drawn_prompt(terminal, f"the prompt drawn in tab {index + 1} of the new workspace")
            assert not above_prompt(window, terminal), \
                f"tab {index + 1} shows {above_prompt(window, terminal)!r} above its prompt"
    terminal = window.wait_for_focus("the keyboard in the new workspace's pane")
    window.type("echo evening-$((6*7))\n")
    wait("the new workspace's shell to answer", lambda: "evening-42" in window.lines(terminal), 15)
    window.workspace_tabs = tabs


def pixel(rows, ratio, x, y):
    return rows[int(y * ratio)][int(x * ratio)]


def check_light_theme_recolours_everything(window, home):
    if len(window.active_panes()) < 2:
        window.press(ALT, SHIFT, RIGHT)
        wait("a second pane", lambda: len(window.active_panes()) >= 2, 15)
    panes = window.active_panes()
    focused = window.wait_for_focus("the keyboard in a pane")
    unfocused = next(t for t in panes if t != focused)
    for terminal in panes:
        window.wait_for_drawn_prompt(terminal, "the prompts before the theme changes")
    with open(os.path.join(home, ".velto", "velto.config"), "a") as config:
        config.write("color.theme = paper\n")
    wait("the page to take the theme", lambda: window.js(
        "return document.documentElement.style.getPropertyValue('--background-color')") == "#f5f1e8", 15)
    ratio = window.js("return window.devicePixelRatio") or 1

    def covers():
        # The covers laid over every marker line hide the raw marker in the terminal's own background.
        return window.js("""return [...document.querySelectorAll(`app-pane[data-terminal-id="${arguments[0]}"] .velto-marker`)]
            .map(m => getComputedStyle(m.firstElementChild).backgroundColor)""", unfocused)

    wait("the unfocused pane's prompt covers in the new background",
         lambda: (lambda c: c and all(b == "rgb(245, 241, 232)" for b in c))(covers()), 10)

    def looks():
        shot = window.session.screenshot()
        rows = decode_png(shot)
        header = window.rect("app-root > header")
        samples = {"the header": pixel(rows, ratio, header["x"] + header["w"] * 0.6, header["y"] + 3)}
        for name, terminal in (("the focused pane", focused), ("the unfocused pane", unfocused)):
            box = window.rect(f"app-pane[data-terminal-id='{terminal}'] .xterm-screen")
            samples[name] = pixel(rows, ratio, box["x"] + box["w"] - 6, box["y"] + box["h"] - 6)
        # Each window button draws its glyph in a colour that stands out from the header.
        glyphs = []
        for button in ("minimize", "maximize", "close"):
            box = window.rect(f"app-window-buttons button.{button}")
            if not box:
                continue
            area = [pixel(rows, ratio, box["x"] + dx, box["y"] + dy)
                    for dx in range(3, int(box["w"]) - 3) for dy in range(3, int(box["h"]) - 3)]
            glyphs.append(max(sum(abs(a - b) for a, b in zip(p, samples["the header"])) for p in area))
        return samples, glyphs, shot

    def recoloured():
        samples, glyphs, shot = looks()
        window.last_look = (samples, glyphs)
        return (samples, glyphs, shot) if all(near(colour, PAPER, 24) for colour in samples.values()) and glyphs and \
            min(glyphs) > 200 else None
    try:
        _, _, shot = wait("the whole window in the light theme", recoloured, 15)
    except AssertionError as error:
        raise AssertionError(f"{error}; the window showed {window.last_look!r}") from None
    with open("velto_light_theme_window.png", "wb") as out:
        out.write(shot)


def check_git_panel_reads_first(window, home):
    terminal = window.wait_for_focus("the keyboard in a pane")
    window.type(f"cd {os.path.join(home, 'repo')}\n")
    wait("the shell in the repository", lambda: any(line == f"cd {os.path.join(home, 'repo')}" for line in window.lines(terminal)), 15)
    # The shell tells its new folder with the prompt after the command: the panel reads the folder it knows.
    wait("the cd to have ended", lambda: any(c["command"].startswith("cd ") and c["returnCode"] is not None for c in window.js(
        "return window.__veltoTerminals.commands(arguments[0])", terminal) or []), 15)
    # Every state the panel shows from the moment it opens, recorded by the page itself.
    window.js("""
        window.__gitShown = [];
        const record = () => { const side = document.querySelector('app-git-side');
          if (side) window.__gitShown.push({toolbar: !!side.querySelector('app-git-git-toolbar, app-git-toolbar'),
            files: side.querySelectorAll('app-git-file-list [data-path]').length, text: side.textContent.trim().slice(0, 80)}); };
        window.__gitWatch = new MutationObserver(record);
        window.__gitWatch.observe(document.body, {childList: true, subtree: true, characterData: true});""")
    window.press(CONTROL, ALT, "g")
    row = f"app-git-file-list[data-kind='unstaged'] [data-path='{FILE}']"
    wait("the change in the git panel", lambda: window.js("return document.querySelector(arguments[0]) !== null", row), 20)
    shown = window.js("window.__gitWatch.disconnect(); return window.__gitShown")
    early = [state for state in shown if state["toolbar"] and state["files"] == 0]
    assert not early, f"the panel showed its toolbar without files before its first read: {early[:3]!r}"
    assert any("Reading repository" in state["text"] for state in shown), f"no loading state: {shown[:5]!r}"


def check_discard_all_defaults_to_cancel(window, home):
    window.click("app-git-wip-panel button[aria-label='Discard all unstaged changes']", "Discard all unstaged changes")
    question = "Discard all unstaged changes and delete all untracked files?"
    dialog = wait("the question with the focus on a button", lambda: window.js(
        "const box = [...document.querySelectorAll('app-confirm-dialog')].find(d => d.textContent.includes(arguments[0]));"
        "const b = document.activeElement;"
        "return box && b?.tagName === 'BUTTON' && box.contains(b) ? {focused: b.textContent.trim(),"
        " primary: [...box.querySelectorAll('button.primary')].map(p => p.textContent.trim())} : null", question), 10)
    assert dialog["focused"] == "Cancel" and dialog["primary"] == ["Cancel"], dialog
    window.press(ENTER)
    wait("Enter to close the question", lambda: not window.js(
        "return [...document.querySelectorAll('app-confirm-dialog')].some(d => d.textContent.includes(arguments[0]))",
        question), 10)
    with open(os.path.join(home, "repo", FILE)) as notes:
        assert "a change to keep" in notes.read(), "Enter discarded the change"
    window.press("\ue00c")  # Escape leaves the panel


def check_settings_file_without_editor(window, home):
    window.press(CONTROL, ",")
    window.click("button.link", "the settings panel's Edit in settings file")
    notice = wait("the notice that the file could not be opened", lambda: window.js(
        "return [...document.querySelectorAll('app-notification-toast *')].map(e => e.textContent).join(' ')"
        " .includes('Could not open') ? document.querySelector('app-notification-toast').textContent : null"), 15)
    path = os.path.join(home, ".velto", "velto.config")
    assert f"Could not open {path}:" in notice, notice


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    for program in ("zsh", "git"):
        if shutil.which(program) is None:
            print(f"skipped: {program} is not installed")
            return SKIPPED
    home = tempfile.mkdtemp(prefix="velto-daily-")
    prepare(home)
    # A desktop without programs for files: no desktop entries to open the settings file with.
    desktop = os.path.join(home, "no-applications")
    os.makedirs(desktop)
    # Its checks read WebDriver's screenshots, which need a composited page (webdriver_client.COMPOSITED).
    env = {**isolated_env(home, ["ZDOTDIR", "PROMPT_COMMAND"]), **COMPOSITED}
    env["XDG_DATA_DIRS"] = desktop
    env.setdefault("GSETTINGS_SCHEMA_DIR", "/usr/share/glib-2.0/schemas")
    driver, session = Driver(args.driver, env), None
    try:
        session = driver.new_session(args.binary, ["--automation"])
        session.request("POST", "/window/rect", {"width": 1000, "height": 700})
        window = DailyWindow(session, home)
        checks = [("first pane", check_first_pane), ("new panes", check_new_panes_show_only_the_prompt),
                  ("command button", check_command_button_beside_the_prompt),
                  ("new workspace", check_new_workspace_shows_prompts),
                  ("light theme", check_light_theme_recolours_everything),
                  ("git panel reads first", check_git_panel_reads_first),
                  ("discard defaults to cancel", check_discard_all_defaults_to_cancel),
                  ("settings file without editor", check_settings_file_without_editor)]
        passed, failures = run_checks(checks, window, home, stop_after=["first pane", "git panel reads first"])
    finally:
        if session:
            session.close()
        driver.stop()
        shutil.rmtree(home, ignore_errors=True)
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())

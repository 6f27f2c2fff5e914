"""mox-sr never loses a user's files or results: --out writes only a new,
empty or marked folder and removes nothing it did not write; SIGINT and
SIGTERM still report and write --out; special files are never replaced by
the files written to them; temporaries that killed writers left are removed;
a signal while mox-sr waits for its input ends it at once."""

import json
import os
import signal
import stat
import subprocess
import threading

import sr_test

TABLE = "x,y\n" + "".join(f"{x / 10},{(x / 10) ** 2 + x / 10}\n" for x in range(-20, 21))
SMALL = ["--population", "20", "--generations", "2", "--quiet"]


def fit(data, *args, check_status=None, cwd=None):
    return sr_test.run("fit", data, "--target", "y", *SMALL, *args, check_status=check_status, cwd=cwd)


def listing(folder):
    return sorted(os.listdir(folder))


def mark(folder):
    """The files that the mark of `folder` lists; none without one."""
    try:
        with open(os.path.join(folder, ".mox-sr")) as marked:
            return marked.read().splitlines()[1:]
    except FileNotFoundError:
        return []


def ended_pid():
    """The id of a process that has ended."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


OUTPUT = ["generations.csv", "model.c", "model.json", "model.py", "model.tex", "pareto.csv", "predictions.csv",
          "run.json"]


def check_out_folders(check, folder, data):
    """Each kind of --out folder: what is written, kept and refused."""
    # (name, files there before, extra arguments, exit status, files after
    # besides the mark; None where the folder must not change)
    victim = os.path.join(folder, "victim.txt")
    cases = [
        ("a new folder two levels down", None, [], 0, OUTPUT),
        ("an empty folder", {}, [], 0, OUTPUT),
        ("a folder with the user's files", {"notes.txt": "mine", "table.csv": TABLE}, [], 2, None),
        ("a marked folder with the user's notes", {".mox-sr": "MARK\nmodel.c\nfitness.png\n", "model.c": "old",
                                                   "fitness.png": "old plot", "notes.txt": "mine"},
         [], 0, sorted(OUTPUT + ["notes.txt"])),
        ("a folder of an earlier mox-sr", {"run.json": '{\n  "program": "mox-sr fit",\n  "config": {}\n}\n',
                                           "model.c": "old", "notes.txt": "mine"}, [], 0, sorted(OUTPUT + ["notes.txt"])),
        ("a mark that names files outside", {".mox-sr": "MARK\n../victim.txt\n/etc/hostname\n.\n"}, [], 0, OUTPUT),
    ]
    for index, (name, before, extra, status, after) in enumerate(cases):
        out = os.path.join(folder, f"case{index}", "deeper") if before is None else os.path.join(folder, f"case{index}")
        sr_test.write(victim, "the user's")
        for file, text in (before or {}).items():
            if file == ".mox-sr":
                text = text.replace("MARK", "mox-sr output folder: the files that mox-sr wrote here, one a line")
            sr_test.write(os.path.join(out, file), text)
        if before is not None:
            os.makedirs(out, exist_ok=True)
        snapshot = {f: open(os.path.join(out, f), "rb").read() for f in listing(out)} if before is not None else {}
        got, stdout, stderr = fit(data, "--out", out, *extra)
        check.expect(got == status, f"--out {name}: exit status {got}: {stderr}")
        check.expect(os.path.exists(victim), f"--out {name}: removed a file outside the folder")
        if after is None:
            now = {f: open(os.path.join(out, f), "rb").read() for f in listing(out)}
            check.expect(now == snapshot, f"--out {name}: the folder changed")
            check.expect(stdout == "" and "did not write" in stderr, f"--out {name}: {stderr!r}")
            continue
        check.expect([f for f in listing(out) if f != ".mox-sr"] == after, f"--out {name}: {listing(out)}")
        check.expect(sorted(mark(out)) == OUTPUT, f"--out {name}: the mark lists {mark(out)}")
        if "notes.txt" in after:
            notes = os.path.join(out, "notes.txt")
            check.expect(os.path.exists(notes) and open(notes).read() == "mine", f"--out {name}: the notes are lost")

    # --out . in a folder of the user's files is refused before the run, and
    # in an empty one it is written.
    work = os.path.join(folder, "work")
    sr_test.write(os.path.join(work, "table.csv"), TABLE)
    status, _, stderr = fit("table.csv", "--out", ".", cwd=work)
    check.expect(status == 2 and listing(work) == ["table.csv"], f"--out . with files: {status} {stderr!r}")
    empty = os.path.join(folder, "empty")
    os.makedirs(empty)
    status, _, stderr = fit(data, "--out", ".", cwd=empty)
    check.expect(status == 0 and "run.json" in listing(empty), f"--out . empty: {status} {stderr!r}")


def started(data, *args):
    """A fit that runs until it is stopped, once its first generation is done."""
    run = subprocess.Popen([sr_test.mox_sr(), "fit", data, "--target", "y", "--population", "200", "--generations",
                            "1000000", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    run.stderr.readline()
    return run


def check_signals(check, folder, data):
    """A stop without --checkpoint still prints the report and writes --out."""
    for sig, status, name in ((signal.SIGINT, 130, "SIGINT"), (signal.SIGTERM, 143, "SIGTERM")):
        out = os.path.join(folder, "stopped-" + name)
        run = started(data, "--out", out)
        run.send_signal(sig)
        stdout, stderr = run.communicate(timeout=60)
        check.expect(run.returncode == status, f"{name}: exit status {run.returncode}")
        check.expect("mox-sr: selected model" in stdout, f"{name}: no report: {stdout[:200]!r}")
        check.expect(f"stopped by {name} after generation" in stderr and "the results are the best so far" in stderr,
                     f"{name}: {stderr.splitlines()[-1:]}")
        try:
            with open(os.path.join(out, "run.json")) as run_file:
                stopped_by = json.load(run_file)["result"]["stopped_by"]
        except OSError:
            stopped_by = None
        check.expect(stopped_by == name, f"{name}: run.json says it stopped by {stopped_by}")

    # Before the run begins (waiting for a FIFO's writer), a signal ends it
    # at once, as it would in the run. ThreadSanitizer (whose test runs set
    # TSAN_OPTIONS) holds a signal back until the call it interrupts returns,
    # which a FIFO without a writer never does.
    fifo = os.path.join(folder, "waiting.csv")
    os.mkfifo(fifo)
    early = [] if "TSAN_OPTIONS" in os.environ else [(signal.SIGTERM, 143, "SIGTERM"), (signal.SIGINT, 130, "SIGINT")]
    for sig, status, name in early:
        run = subprocess.Popen([sr_test.mox_sr(), "fit", fifo, "--target", "y"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
        threading.Event().wait(0.3)
        run.send_signal(sig)
        try:
            _, stderr = run.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            run.kill()
            _, stderr = run.communicate()
        check.expect(run.returncode == status and f"stopped by {name} before the run began" in stderr,
                     f"{name} while waiting for the table: {run.returncode} {stderr!r}")
    # A checkpoint is read only from a regular file: a FIFO is refused at once.
    status, _, stderr = fit(data, "--resume", fifo)
    check.expect(status == 2 and "not a regular file" in stderr, f"--resume from a FIFO: {status} {stderr!r}")


def check_special_files(check, folder, data):
    """Predictions go through to a FIFO and through a symbolic link; a
    checkpoint replaces only regular files, through links."""
    model = os.path.join(folder, "special-out")
    fit(data, "--out", model, check_status=0)
    model = os.path.join(model, "model.json")
    fifo = os.path.join(folder, "predictions.fifo")
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(open(fifo).read()))
    reader.start()
    status, _, stderr = sr_test.run("predict", model, data, "-o", fifo)
    reader.join(timeout=30)
    check.expect(status == 0 and stat.S_ISFIFO(os.stat(fifo).st_mode), f"-o FIFO: {status} {stderr!r}")
    check.expect(received and received[0].startswith("prediction\n") and received[0].count("\n") == 42,
                 f"-o FIFO: the reader got {received[:1]!r:.80}")

    target = sr_test.write(os.path.join(folder, "kept", "predictions.csv"), "old\n")
    link = os.path.join(folder, "link.csv")
    os.symlink(target, link)
    sr_test.run("predict", model, data, "-o", link, check_status=0)
    check.expect(os.path.islink(link) and open(target).read().startswith("prediction\n"), "-o through a link")

    saved = os.path.join(folder, "kept", "run.ckpt")
    checkpoint_link = os.path.join(folder, "run.ckpt")
    os.symlink(saved, checkpoint_link)
    fit(data, "--checkpoint", checkpoint_link, check_status=0)
    check.expect(os.path.islink(checkpoint_link) and os.path.isfile(saved), "--checkpoint through a link")
    status, _, _ = sr_test.run("fit", data, "--target", "y", "--population", "20", "--generations", "3", "--quiet",
                               "--resume", saved)
    check.expect(status == 0, "the checkpoint behind the link does not resume")
    status, _, stderr = fit(data, "--checkpoint", fifo)
    check.expect(status == 2 and "it is not a regular file" in stderr and stat.S_ISFIFO(os.stat(fifo).st_mode),
                 f"--checkpoint FIFO: {status} {stderr!r}")


def check_stale_temporaries(check, folder, data):
    """What killed writers left beside a checkpoint and in --out goes with the
    next write that succeeds; what a running process writes stays."""
    place = os.path.join(folder, "stale")
    out = os.path.join(place, "out")
    dead = ended_pid()
    alive = os.getpid()
    stale = [os.path.join(place, f"ck.bin.tmp.{dead}.2"), os.path.join(out, f"run.json.tmp.{dead}.0"),
             os.path.join(out, f".mox-sr-staging.{dead}", "model.c")]
    kept = [os.path.join(place, f"ck.bin.tmp.{alive}.0"), os.path.join(place, f"other.bin.tmp.{dead}.1"),
            os.path.join(out, f"notes.tmp.{dead}.1")]
    fit(data, "--out", out, check_status=0)
    for path in stale + kept:
        sr_test.write(path, "partial")
    fit(data, "--out", out, "--checkpoint", os.path.join(place, "ck.bin"), check_status=0)
    for path in stale:
        check.expect(not os.path.exists(path), f"{os.path.relpath(path, place)} is left")
    check.expect(not os.path.exists(os.path.dirname(stale[2])), "a staging folder is left")
    for path in kept:
        check.expect(os.path.exists(path), f"{os.path.relpath(path, place)} was removed")


def main():
    check = sr_test.checks()
    with sr_test.temporary_folder() as folder:
        data = sr_test.write(os.path.join(folder, "table.csv"), TABLE)
        check_out_folders(check, folder, data)
        check_signals(check, folder, data)
        check_special_files(check, folder, data)
        check_stale_temporaries(check, folder, data)
    check.finish()


if __name__ == "__main__":
    main()

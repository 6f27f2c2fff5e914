"""Checkpoints of fit: a run stopped and resumed in a new process ends as
one that ran through (run.json and generations.csv, times aside), with one
thread and every core, with parallel creation on and off; SIGINT and SIGTERM
stop a run after its generation with a checkpoint, and a second signal at
once; a restarting run resumes as it ran; checkpoints of other settings are
refused, those from before a setting existed resume at its default."""

import csv
import json
import os
import re
import signal
import struct
import subprocess
import zlib

import sr_test
from threads_test import outputs


def fit(data, target, *args, check_status=0, population="300"):
    return sr_test.run("fit", data, "--target", target, "--seed", "5", "--population", population, "--quiet", *args,
                       check_status=check_status)


def comparable(folder):
    run, generations, texts = outputs(folder)
    for name in ("checkpoint", "checkpoint_every", "resume"):
        run["config"].pop(name, None)
    return run, generations, texts


def started(data, target, *args, population="300"):
    """A fit that runs until it is stopped, returned once its first generation
    has been reported, so that its signal handlers are in place."""
    run = subprocess.Popen([sr_test.mox_sr(), "fit", data, "--target", target, "--seed", "5", "--population",
                            population, "--generations", "1000000", "--evaluations", "0", *args],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    run.stderr.readline()
    return run


def through_and_resumed(folder, data, target, name, stop, end, *args):
    """The folders of a run of `end` generations and of one stopped after
    `stop` with a checkpoint and resumed to `end`, both with `args`."""
    through = os.path.join(folder, name + "-through")
    fit(data, target, "--generations", str(end), *args, "--out", through)
    saved = os.path.join(folder, name + ".ckpt")
    fit(data, target, "--generations", str(stop), *args, "--checkpoint", saved)
    resumed = os.path.join(folder, name + "-resumed")
    fit(data, target, "--generations", str(end), *args, "--resume", saved, "--out", resumed)
    return through, resumed


def restarts(folder):
    """The generations whose best RMSE is above the one before: a new population."""
    with open(os.path.join(folder, "generations.csv")) as file:
        best = [float(row["best_rmse"]) for row in csv.DictReader(file)]
    return [g for g in range(1, len(best)) if best[g] > best[g - 1]]


def last_line(stderr):
    lines = stderr.splitlines(keepends=True)
    return lines[-1] if lines else ""


def main():
    check = sr_test.checks()
    with sr_test.temporary_folder() as folder:
        data = sr_test.diabetes_csv(folder)
        target = "target"
        if data is None:
            data = os.path.join(sr_test.benchmarks(folder), "keijzer6_train.csv")
            target = "y"

        for threads in ("1", "0"):
            for parallel in ([], ["--parallel-creation"]):
                what = f"{threads} threads{', parallel creation' if parallel else ''}"
                through = os.path.join(folder, "through")
                fit(data, target, "--generations", "16", "--threads", threads, "--out", through, *parallel)
                saved = os.path.join(folder, "run.ckpt")
                fit(data, target, "--generations", "8", "--threads", threads, "--checkpoint", saved,
                    "--checkpoint-every", "3", *parallel)
                resumed = os.path.join(folder, "resumed")
                # The resumed half on the other thread count: the run does not depend on it.
                fit(data, target, "--generations", "16", "--threads", "0" if threads == "1" else "1", "--resume",
                    saved, "--out", resumed, *parallel)
                check.expect(comparable(through) == comparable(resumed), f"{what}: the resumed run differs")

        # Lexicase keeps the errors of each generation's sampled rows alone,
        # drawn from the seed and the generation: a resumed run draws those
        # that the run through drew.
        through, resumed = through_and_resumed(folder, data, target, "lexicase", 5, 12, "--selection", "lexicase")
        check.expect(comparable(through) == comparable(resumed), "lexicase: the resumed run differs")

        # A stalled search starts again from the generations' records, which
        # the checkpoint holds: a resumed run restarts where the run through
        # did, and without restarts the best error never rises.
        steady = os.path.join(folder, "restart-never")
        fit(data, target, "--generations", "30", "--restart-after", "0", "--out", steady)
        through, resumed = through_and_resumed(folder, data, target, "restart", 11, 30, "--restart-after", "3")
        check.expect(comparable(through) == comparable(resumed), "--restart-after: the resumed run differs")
        with open(os.path.join(through, "run.json")) as file:
            listed = json.load(file)["result"]["restarts"]
        check.expect(restarts(through) and listed == restarts(through) and not restarts(steady),
                     f"--restart-after 3: new populations at generations {restarts(through)} (run.json: {listed}), "
                     f"and {restarts(steady)} with 0")

        # A signal stops the run after the generation in progress, with a
        # checkpoint that goes on.
        for sig, status, name in ((signal.SIGINT, 130, "SIGINT"), (signal.SIGTERM, 143, "SIGTERM")):
            saved = os.path.join(folder, name + ".ckpt")
            run = started(data, target, "--checkpoint", saved, "--checkpoint-every", "1000")
            run.send_signal(sig)
            _, stderr = run.communicate(timeout=60)
            check.expect(run.returncode == status, f"{name}: exit status {run.returncode}")
            stopped = last_line(stderr)
            check.expect(stopped.startswith(f"mox-sr: stopped by {name} after generation ") and
                         stopped.endswith(f"; the checkpoint is {saved}\n"), f"{name}: {stopped!r}")
            stopped_after = int(stopped.split("after generation ")[1].split(";")[0]) if "after generation " in stopped else 0
            status_resumed, _, _ = fit(data, target, "--generations", str(stopped_after + 2), "--resume", saved,
                                       check_status=None)
            check.expect(status_resumed == 0, f"{name}: the checkpoint does not resume")

        # A second signal stops it at once. Two different signals, so that the
        # second cannot merge into the first while it is pending, sent back to
        # back inside a generation long enough for both to arrive in it.
        run = started(data, target, "--threads", "1", population="30000")
        os.kill(run.pid, signal.SIGINT)
        os.kill(run.pid, signal.SIGTERM)
        run.communicate(timeout=60)
        check.expect(run.returncode == -signal.SIGTERM, f"a second signal: status {run.returncode}")

        # Checkpoints of other settings, and files that are none.
        saved = os.path.join(folder, "run.ckpt")
        fit(data, target, "--generations", "2", "--checkpoint", saved)
        bad = sr_test.write(os.path.join(folder, "bad.ckpt"), "not a checkpoint")
        refusals = [
            ("200", [], saved, "population_size is 300 in the file, 200 in the program"),
            ("300", ["--optimise-share", "0.2"], saved, "made with another optimise_share (0.1 in the checkpoint, 0.2 now)"),
            ("300", [], os.path.join(folder, "none.ckpt"), "none.ckpt"),
            ("300", [], bad, "wrong magic number"),
        ]
        for population, args, path, message in refusals:
            status, _, stderr = fit(data, target, "--generations", "4", *args, "--resume", path, check_status=None,
                                    population=population)
            check.expect(status == 2 and message in stderr and stderr.count("\n") == 1,
                         f"resume {population} {args} {path}: {status} {stderr!r}")
        check_data_identity(check, folder, data, target)
        check_strict_state(check, folder, data, target, saved)
        check_older_settings(check, folder, data, target, saved)
        check_invalid_generation(check, folder)
    check.finish()


def check_data_identity(check, folder, data, target):
    """A checkpoint knows its data by its contents and columns, not by the
    path: the same table resumes from any path, other data is refused."""
    with open(data, newline="") as table:
        lines = table.read().splitlines(keepends=True)
    header, rows = lines[0], lines[1:]
    columns = header.strip().split(",")
    table = os.path.join(folder, "identity", "table.csv")
    sr_test.write(table, "".join(lines))
    saved = os.path.join(folder, "identity", "run.ckpt")
    fit(table, target, "--generations", "2", "--checkpoint", saved)
    first = rows[0].split(",")
    first[0] = str(float(first[0]) + 1)
    # (name, the table's text or None for the same file, the path to give
    # relative to the folder, the message; empty for a resume)
    cases = [
        ("the same file by another path", None, "identity/../identity/./table.csv", ""),
        ("a copy elsewhere", "".join(lines), "copy/table.csv", ""),
        ("half the rows under the same path", header + "".join(rows[:len(rows) // 2]), "identity/table.csv",
         f"made from other data: {len(rows)} rows in the checkpoint, {len(rows) // 2} now"),
        ("one value changed", header + ",".join(first) + "".join(rows[1:]), "identity/table.csv",
         f"made from other data: the {len(rows)} rows hold other values (CRC-32"),
        # Other columns make another table, not another operator set.
        ("another table", ",".join(["extra"] + columns) + "\n" + "".join("1," + row for row in rows),
         "other/table.csv", "made from other data: the features are "),
    ]
    for name, text, path, message in cases:
        given = os.path.join(folder, path)
        if text is not None:
            sr_test.write(given, text)
        status, _, stderr = fit(given, target, "--generations", "3", "--resume", saved, check_status=None)
        if message:
            check.expect(status == 2 and message in stderr, f"{name}: {status} {stderr!r}")
        else:
            check.expect(status == 0, f"{name}: {status} {stderr!r}")
        if text is not None and path.startswith("identity/"):
            sr_test.write(table, "".join(lines))


def check_invalid_generation(check, folder):
    """A generation whose every tree is invalid (infinite errors, which JSON
    has no number for) is saved and resumes; the fit hands over the lone
    feature, which the front holds whatever the search made."""
    table = sr_test.write(os.path.join(folder, "invalid", "table.csv"),
                          "x,y\n" + "".join(f"{1 + r / 20},{r % 7}\n" for r in range(40)))
    saved = os.path.join(folder, "invalid", "run.ckpt")
    overflow = "(exp (exp (exp (exp x))))"
    args = ["--population", "2", "--tournament", "1", "--seed-formula", overflow, "--seed-formula", overflow,
            "--quiet"]
    status, _, stderr = sr_test.run("fit", table, "--target", "y", *args, "--generations", "1", "--time-limit",
                                    "1e-9", "--checkpoint", saved)
    check.expect(status == 0 and os.path.exists(saved), f"a generation of invalid trees: {status} {stderr!r}")
    status, _, stderr = sr_test.run("fit", table, "--target", "y", *args, "--generations", "2", "--resume", saved)
    check.expect(status == 0, f"resuming invalid trees: {status} {stderr!r}")


def resealed(contents, edit):
    """The checkpoint `contents` with `edit` applied to the fit's state (the
    JSON at its end) and the lengths and checksum made to match."""
    start = contents.rindex(b'{"settings"')
    state = edit(contents[start:].decode())
    body = contents[24:start - 8] + struct.pack("<Q", len(state)) + state.encode()
    checked = struct.pack("<Q", len(body)) + body
    return contents[:12] + struct.pack("<I", zlib.crc32(checked)) + checked


def check_strict_state(check, folder, data, target, saved):
    """Numbers in the fit's state are read strictly: a fraction or an
    exponent form where an integer belongs is a damaged checkpoint."""
    with open(saved, "rb") as file:
        contents = file.read()
    cases = [
        ("evaluations 1e99", lambda s: re.sub(r'"evaluations":\d+', '"evaluations":1e99', s),
         '"evaluations" is 1e+99, not an integer'),
        ("literal evaluations -1", lambda s: re.sub(r'"literal_evaluations":\d+', '"literal_evaluations":-1', s),
         '"literal_evaluations" is -1, not an integer'),
        ("a generation 1.5", lambda s: re.sub(r'"generations":\[\[\d+', '"generations":[[1.5', s),
         "item 0 is 1.5, not an integer"),
        ("hits 1e30", lambda s: re.sub(r'"hits":-?\d+', '"hits":1e30', s, count=1), '"hits" is 1e+30, not an integer'),
        ("the rows 2^64", lambda s: re.sub(r'"rows":\d+', '"rows":18446744073709551616', s),
         "a damaged checkpoint of mox-sr fit"),
        ("unchanged", lambda s: s, ""),
    ]
    for name, edit, message in cases:
        path = sr_test.write(os.path.join(folder, "strict.ckpt"), resealed(contents, edit))
        status, _, stderr = fit(data, target, "--generations", "4", "--resume", path, check_status=None)
        if message:
            check.expect(status == 2 and "damaged checkpoint" in stderr and message in stderr,
                         f"{name}: {status} {stderr!r}")
        else:
            check.expect(status == 0, f"{name}: {status} {stderr!r}")


def check_older_settings(check, folder, data, target, saved):
    """A checkpoint from before a setting existed holds no value for it: it
    resumes where the setting is at its present default, and is refused
    where it is not."""
    with open(saved, "rb") as file:
        contents = file.read()
    older = resealed(contents, lambda s: re.sub(r'"restart_after":\d+,', "", s, count=1))
    check.expect(older != contents, "the checkpoint holds no restart_after")
    path = sr_test.write(os.path.join(folder, "older.ckpt"), older)
    for args, status, message in (([], 0, ""), (["--restart-after", "4"], 2,
                                                 "made with another restart_after (none in the checkpoint, 4 now)")):
        got, _, stderr = fit(data, target, "--generations", "4", *args, "--resume", path, check_status=None)
        check.expect(got == status and message in stderr, f"an older checkpoint, {args}: {got} {stderr!r}")


if __name__ == "__main__":
    main()

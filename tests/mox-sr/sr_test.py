"""What the mox-sr tests share: running the program and making their tables."""

import os
import subprocess
import sys
import tempfile

SKIP = 77  # the exit status that CTest counts as skipped


def left_out(what):
    """Says that `what` is missing; the exit status of a test that cannot run
    without it: skipped, or failed where every part is required
    (MOX_REQUIRE_ALL), so that a pass never means that less was tested."""
    if os.environ.get("MOX_REQUIRE_ALL") == "1":
        print(f"{what}, and MOX_REQUIRE_ALL asks for every part")
        return 1
    print(what)
    return SKIP


def mox_sr():
    return sys.argv[1]


def source_dir():
    return sys.argv[2]


def run(*args, env=None, check_status=None, cwd=None):
    """Runs mox-sr with `args`: (status, stdout, stderr)."""
    done = subprocess.run([mox_sr(), *map(str, args)], capture_output=True, text=True, errors="backslashreplace",
                          env=env, timeout=120, cwd=cwd)
    if check_status is not None and done.returncode != check_status:
        raise AssertionError(
            f"mox-sr {' '.join(map(str, args))} exited {done.returncode}, not {check_status}:\n{done.stderr}")
    return done.returncode, done.stdout, done.stderr


def mpi_environment():
    """Without LeakSanitizer in an ASan build: Open MPI keeps memory to the end."""
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = (env["ASAN_OPTIONS"] + ":" if env.get("ASAN_OPTIONS") else "") + "detect_leaks=0"
    return env


def write(path, text):
    """Writes `text` (str, or bytes as they are) to `path`, making its folder."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    if isinstance(text, bytes):
        with open(path, "wb") as out:
            out.write(text)
    else:
        with open(path, "w", encoding="utf-8", newline="") as out:
            out.write(text)
    return path


def temporary_folder():
    return tempfile.TemporaryDirectory(prefix="mox-sr-test-")


def diabetes_csv(folder):
    """The diabetes table of python3-sklearn as a CSV file, or None without it."""
    path = os.path.join(folder, "diabetes.csv")
    script = os.path.join(source_dir(), "mox-sr", "data", "diabetes_csv.sh")
    if subprocess.run([script, path], capture_output=True).returncode != 0:
        return None
    return path


def benchmarks(folder):
    """The benchmark tables of make_benchmarks.py, written into `folder`."""
    script = os.path.join(source_dir(), "mox-sr", "data", "make_benchmarks.py")
    subprocess.run([sys.executable, script, folder], check=True)
    return folder


class checks:
    """Collects failed checks, so that one run reports them all."""

    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)

    def finish(self):
        for failure in self.failures:
            print("FAILED:", failure)
        sys.exit(1 if self.failures else 0)

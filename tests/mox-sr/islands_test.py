"""fit over islands under mpirun, on this machine alone: the same seed and
number of ranks give the same outputs twice (times aside), with another
thread count per rank too; run.json counts the islands and every island's
evaluations; only rank 0 reports; and fit under mpirun without --islands
stops with a message. Skipped without mpirun or for a mox-sr built without
MPI.

Usage: islands_test.py MOX_SR SOURCE_DIR MPIEXEC"""

import os
import subprocess
import sys

import sr_test
from threads_test import outputs


def launcher(mpiexec, ranks):
    """mpirun for `ranks` ranks over shared memory and loopback, as root where
    the test runs as root."""
    words = [mpiexec, "-n", str(ranks)]
    version = subprocess.run([mpiexec, "--version"], capture_output=True, text=True).stdout
    if "Open MPI" in version or "OpenRTE" in version:
        words += ["--oversubscribe", "--bind-to", "none", "--mca", "btl", "self,vader", "--mca",
                  "oob_tcp_if_include", "lo"]
        if os.geteuid() == 0:
            words.append("--allow-run-as-root")
    return words


def fit_job(mpiexec, ranks, *args):
    done = subprocess.run(launcher(mpiexec, ranks) + [sr_test.mox_sr(), "fit", *map(str, args)],
                          capture_output=True, text=True, env=sr_test.mpi_environment(), timeout=120)
    return done.returncode, done.stdout, done.stderr


def main():
    mpiexec = sys.argv[3] if len(sys.argv) > 3 else ""
    if not mpiexec or not os.access(mpiexec, os.X_OK):
        return sr_test.left_out("mpirun is missing: fit over islands is not tested")
    check = sr_test.checks()
    with sr_test.temporary_folder() as folder:
        data = os.path.join(sr_test.benchmarks(folder), "keijzer6_train.csv")
        status, _, err = sr_test.run("fit", data, "--target", "y", "--islands", "--generations", "1")
        if status == 2 and "without MPI" in err:
            return sr_test.left_out("mox-sr was built without MPI")

        def islands(ranks, name, threads="1"):
            out = os.path.join(folder, name)
            status, stdout, stderr = fit_job(mpiexec, ranks, data, "--target", "y", "--seed", "7", "--population", 150,
                                             "--generations", 8, "--islands", "--migrate-every", 2, "--migrants", 4,
                                             "--threads", threads, "--out", out)
            check.expect(status == 0, f"{ranks} islands ({name}) exited {status}: {stderr}")
            check.expect(stdout.count("mox-sr: selected model") == 1, f"{ranks} islands ({name}): not one report")
            check.expect(stderr.count("generation 8:") == 1, f"{ranks} islands ({name}): not one progress line")
            return out

        first = islands(2, "first")
        again = islands(2, "again")
        threaded = islands(2, "threaded", threads="2")
        for name, other in (("a second run", again), ("two threads per rank", threaded)):
            check.expect(outputs(first) == outputs(other), f"two islands: {name} gave other outputs")
        run, generations, _ = outputs(islands(4, "four"))
        check.expect(run["config"]["islands"] == 4, "run.json does not count 4 islands")
        check.expect(run["result"]["evaluations"] >= 4 * 150 * 9, "run.json leaves islands' evaluations out")
        check.expect(len(generations) == 9, "generations.csv does not hold generations 0 to 8")

        status, _, stderr = fit_job(mpiexec, 2, data, "--target", "y", "--generations", 2)
        check.expect(status != 0, "fit under mpirun without --islands ran")
        check.expect("without --islands: each rank would run the same fit alone" in stderr,
                     "fit under mpirun without --islands says nothing of it")
    check.finish()


if __name__ == "__main__":
    raise SystemExit(main())

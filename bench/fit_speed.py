#!/usr/bin/python3
"""mox-sr's time per generation and peak memory beside those of an earlier
commit, built beside it and measured in the same run.

The earlier commit (--baseline, by default the one before the fit-speed
work) is exported with git archive into WORK/baseline and built in Release.
Both programs then fit the same generated tables (bench/large_table.py: ten
features, five of them in the target) with the same seeds, one after the
other in alternating order, --repeats times, each repeat with its own seed:
this machine's speed changes within minutes, and pairs measured side by side
are what compares. A generation's time is the elapsed time from generation 0
to the last, over the generations, as the progress lines give it; the
reading of the table and the first population are left out. Every row is a
training row (--test-fraction 0, and --validation-fraction 0 and
--sample-rows 0 where the build has them), so that both fit the same rows.

Sections (--sections, comma-separated):
  speed    population 1000, 50 generations (10 from 75,000 rows; population
           500 at 1,000,000), no literal optimisation, 1 thread and every core;
           the peak RSS of both builds (baseline / this build)
  memory   peak RSS with literal optimisation (the default settings) at
           75,000 and 1,000,000 rows (population 500, 10 generations), every core
  lexicase lexicase beside tournaments on 200 and 7,500 rows, 100 generations,
           this build (the baseline's too with --lexicase-baseline: its
           lexicase goes through every row and takes minutes on 200 rows);
           each repeat runs a tournament and a lexicase fit with the same
           seed, in alternating order; beside the ms per generation, the mean
           tree size over the generations and at the end, and the ratio per
           node (ms per generation over the run's mean size), since
           lexicase's trees grow otherwise than a tournament's
  kernels  batch_bench's node evaluations per second on one core, arithmetic
           and sin/cos/exp/log trees, at 200 and 10,000 rows, both builds

Usage: bench/fit_speed.py [--baseline COMMIT] [--repeats N] [--large-repeats N]
           [--sizes 750,7500] [--sections speed,memory] [--work DIR] [--build DIR]
           [--options "--selection double --ops add,sub,mul,div"] [--lexicase-baseline]
from the repository root. Prints Markdown tables: min and median over the
repeats, and the ratio of the baseline's median to this build's.
"""

import argparse
import functools
import os
import re
import shlex
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BASELINE = "bc930dc"
# --options: fit options that both builds get, so that they do the same work
# (their defaults differ: the operators, the selection).
COMMON_OPTIONS = []
PROGRESS = re.compile(r"^generation (\d+): .* \(mean ([0-9.]+)\), .* ([0-9.]+) s$")


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def build(source, build_dir, targets, configure=True):
    if configure:
        run(["cmake", "-S", source, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             "-DMOX_BUILD_TESTS=OFF", "-DMOX_CONSUMER_TEST=OFF"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build_dir, "-j", "8", "--target", *targets], stdout=subprocess.DEVNULL)


def prepare_builds(args):
    """The baseline's and this tree's programs: {name: build directory}."""
    source = os.path.join(args.work, "baseline-src")
    stamp = os.path.join(source, ".commit")
    commit = run(["git", "-C", ROOT, "rev-parse", args.baseline], capture_output=True, text=True).stdout.strip()
    if not os.path.exists(stamp) or open(stamp).read() != commit:
        run(["rm", "-rf", source])
        os.makedirs(source)
        archive = subprocess.Popen(["git", "-C", ROOT, "archive", commit], stdout=subprocess.PIPE)
        run(["tar", "-x", "-C", source], stdin=archive.stdout)
        archive.wait()
        with open(stamp, "w") as out:
            out.write(commit)
    baseline_build = os.path.join(args.work, "baseline-build")
    print(f"building {args.baseline} ({commit[:10]}) in {baseline_build} and this tree in {args.build}", file=sys.stderr)
    build(source, baseline_build, ["mox-sr", "batch_bench"])
    build(ROOT, args.build, ["mox-sr", "batch_bench"], configure=not os.path.exists(args.build))
    return {"baseline": baseline_build, "this build": args.build}


def table(args, rows):
    path = os.path.join(args.work, f"table_{rows}.csv")
    if not os.path.exists(path):
        run([sys.executable, os.path.join(ROOT, "bench", "large_table.py"), str(rows), "10", path])
    return path


@functools.lru_cache(maxsize=None)
def own_options(program):
    """The options that make `program` fit every row of a table."""
    usage = run([program, "fit", "--help"], capture_output=True, text=True).stdout
    options = ("--validation-fraction", "0") if "--validation-fraction" in usage else ()
    # Builds that sample the search's rows (2,000 by default) would fit fewer.
    return options + (("--sample-rows", "0") if "--sample-rows" in usage else ())


def fit(build_dir, data, seed, threads, population, generations, extra=()):
    """ms per generation, peak RSS in MB, the last generation's mean tree size and the mean of the
    generations' mean sizes (from generation 1) of one fit."""
    program = os.path.join(build_dir, "mox-sr", "mox-sr")
    command = [program, "fit", data, "--target", "y", "--test-fraction", "0", *own_options(program), "--seed",
               str(seed), "--threads", str(threads), "--population", str(population), "--generations",
               str(generations), *COMMON_OPTIONS, *extra]
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    stderr = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        sys.exit(f"{' '.join(command)} failed:\n{stderr}")
    times, sizes = {}, {}
    for line in stderr.splitlines():
        match = PROGRESS.match(line)
        if match:
            sizes[int(match.group(1))] = float(match.group(2))
            times[int(match.group(1))] = float(match.group(3))
    last = max(times)
    over_run = statistics.mean(sizes[g] for g in range(1, last + 1))
    return 1000 * (times[last] - times[0]) / last, usage.ru_maxrss / 1024, sizes[last], over_run


def paired(args, builds, data, threads, population, generations, extra=(), repeats=None):
    """{name: [(ms per generation, peak MB)]}, the builds alternating."""
    results = {name: [] for name in builds}
    names = list(builds)
    for repeat in range(repeats or args.repeats):
        for name in names if repeat % 2 == 0 else reversed(names):
            results[name].append(fit(builds[name], data, repeat + 1, threads, population, generations, extra))
    return results


def large_repeats(args, rows):
    """The repeats at `rows`: at most --large-repeats from 1,000,000 rows on."""
    return min(args.repeats, args.large_repeats) if rows >= 1_000_000 else args.repeats


def summary(values, digits=1):
    return f"{min(values):,.{digits}f} / {statistics.median(values):,.{digits}f}"


def speed_section(args, builds):
    print("\n## ms per generation (min / median), no literal optimisation\n")
    print("| rows | threads | population x generations | baseline | this build | speed-up (medians) | "
          "speed-up of each seed | mean size at the end | peak MB |")
    print("|---|---|---|---|---|---|---|---|---|")
    for rows in args.sizes:
        population = 500 if rows >= 1_000_000 else 1000
        generations = 50 if rows < 75_000 else 10
        for threads in (1, 0):
            results = paired(args, builds, table(args, rows), threads, population, generations,
                             ["--optimise-literals", "0"], repeats=large_repeats(args, rows))
            base = [run[0] for run in results["baseline"]]
            this = [run[0] for run in results["this build"]]
            pairs = ", ".join(f"{b / t:.2f}" for b, t in zip(base, this))
            sizes = " / ".join(f"{statistics.median(run[2] for run in results[name]):.0f}" for name in builds)
            peaks = " / ".join(f"{max(run[1] for run in results[name]):,.0f}" for name in builds)
            print(f"| {rows:,} | {threads or 'all'} | {population} x {generations} | {summary(base)} | "
                  f"{summary(this)} | {statistics.median(base) / statistics.median(this):.2f}x | {pairs} | {sizes} | "
                  f"{peaks} |", flush=True)


def memory_section(args, builds):
    print("\n## peak RSS with literal optimisation (5 steps on a tenth), every core\n")
    print("| rows | population x generations | baseline MB | this build MB | baseline ms/gen | this build ms/gen |")
    print("|---|---|---|---|---|---|")
    for rows in [r for r in args.sizes if r >= 75_000]:
        population = 500 if rows >= 1_000_000 else 1000
        results = paired(args, builds, table(args, rows), 0, population, 10, repeats=large_repeats(args, rows))
        base, this = results["baseline"], results["this build"]
        print(f"| {rows:,} | {population} x 10 | {max(run[1] for run in base):,.0f} | "
              f"{max(run[1] for run in this):,.0f} | {summary([run[0] for run in base])} | "
              f"{summary([run[0] for run in this])} |", flush=True)


def lexicase_section(args, builds):
    print("\n## lexicase beside tournaments, 100 generations, no literal optimisation\n")
    print("ms per generation (min / median); mean tree size over the generations / at the end (medians); "
          "the ratios of the medians, per generation and per node (ms per generation / mean size over the run)\n")
    print("| rows | threads | build | tournament ms | size | lexicase ms | size | lexicase / tournament | "
          "per node |")
    print("|---|---|---|---|---|---|---|---|---|")
    names = [name for name in builds if args.lexicase_baseline or name != "baseline"]
    selections = ("tournament", "lexicase")
    for rows in (200, 7500):
        for threads in (1, 0):
            runs = {(name, selection): [] for name in names for selection in selections}
            for repeat in range(args.repeats):
                order = [(name, selection) for name in names for selection in selections]
                for name, selection in order if repeat % 2 == 0 else reversed(order):
                    runs[(name, selection)].append(
                        fit(builds[name], table(args, rows), repeat + 1, threads, 1000, 100,
                            ["--optimise-literals", "0", "--selection", selection]))
            for name in names:
                cells, per_node = [], []
                for selection in selections:
                    results = runs[(name, selection)]
                    ms = statistics.median(run[0] for run in results)
                    over_run = statistics.median(run[3] for run in results)
                    at_end = statistics.median(run[2] for run in results)
                    cells += [summary([run[0] for run in results]), f"{over_run:.0f} / {at_end:.0f}"]
                    per_node.append((ms, ms / over_run))
                (tournament, tournament_node), (lexicase, lexicase_node) = per_node
                print(f"| {rows:,} | {threads or 'all'} | {name} | {' | '.join(cells)} | {lexicase / tournament:.2f} | "
                      f"{lexicase_node / tournament_node:.2f} |", flush=True)


def kernel_rates(build_dir, sets):
    """{(set, cases): node evaluations per second} of one batch_bench run."""
    bench = os.path.join(build_dir, "bench", "batch_bench")
    pattern = f"BM_evaluation_paths/set:[{''.join(str(s) for s in sets)}]/cases:(200|10000)/batch:1"
    output = run([bench, f"--benchmark_filter={pattern}", "--benchmark_min_time=0.5"], capture_output=True,
                 text=True).stdout
    rates = {}
    for line in output.splitlines():
        match = re.match(r"BM_evaluation_paths/set:(\d)/cases:(\d+)/batch:1 .*node_evals/s=([0-9.]+)([kMG]?)/s", line)
        if match:
            scale = {"": 1, "k": 1e3, "M": 1e6, "G": 1e9}[match.group(4)]
            rates[(int(match.group(1)), int(match.group(2)))] = float(match.group(3)) * scale
    return rates


def kernels_section(args, builds):
    print("\n## node evaluations per second on one core (min / median, 1e9)\n")
    print("Sets: 0 arithmetic; 2 sin/cos/exp/log trees with SLEEF's 1.0-ULP functions (today's); 4 the same trees "
          "with the 3.5-ULP functions, which only this build has.\n")
    print("| set | cases | baseline | this build |")
    print("|---|---|---|---|")
    runs = {"baseline": [], "this build": []}
    for repeat in range(args.repeats):
        for name in ("baseline", "this build") if repeat % 2 == 0 else ("this build", "baseline"):
            runs[name].append(kernel_rates(builds[name], (0, 2) if name == "baseline" else (0, 2, 4)))
    for key in sorted(runs["this build"][0]):
        base = [r[key] / 1e9 for r in runs["baseline"] if key in r]
        this = [r[key] / 1e9 for r in runs["this build"]]
        print(f"| {key[0]} | {key[1]:,} | {summary(base, 2) if base else '-'} | {summary(this, 2)} |", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--baseline", default=BASELINE)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--large-repeats", type=int, default=2, help="repeats from 1,000,000 rows on")
    parser.add_argument("--sizes", default="750,7500,75000,1000000")
    parser.add_argument("--sections", default="speed,memory,lexicase,kernels")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "fit-speed"))
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--options", default="", help="fit options for both builds, as one string")
    parser.add_argument("--lexicase-baseline", action="store_true",
                        help="the baseline's lexicase beside its tournaments too (slow)")
    args = parser.parse_args()
    COMMON_OPTIONS.extend(shlex.split(args.options))
    args.sizes = [int(s) for s in args.sizes.split(",")]
    os.makedirs(args.work, exist_ok=True)
    builds = prepare_builds(args)
    sections = {"speed": speed_section, "memory": memory_section, "lexicase": lexicase_section,
                "kernels": kernels_section}
    for name in args.sections.split(","):
        sections[name](args, builds)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""run_whole.py - runs each test program of a build whole (every test in one process)
and shuffled (--gtest_shuffle with a few seeds), as ctest, which gives each test a
process of its own, never does. A test that passes alone but fails here depends on what
another test left in the process.

    tests/run_whole.py                       # every program of build/dev
    tests/run_whole.py -b build/dev -j 2 call_test dbt_test
    tests/run_whole.py --seeds 1,7,42 --keep /tmp/whole_logs

The programs, their environment and working directory come from ctest's list of the
build's tests. The log of each failing run is kept (in --keep, else a directory made for
it, which is named at the end); the exit status is 1 when a run failed.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor


def programs(build):
    """{program: (environment, working directory)} of the build's tests."""
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                         capture_output=True, text=True).stdout
    found = {}
    for test in json.loads(out).get("tests", []):
        command = test.get("command") or []
        if not command or command[0] in found:
            continue
        env, cwd = {}, None
        for prop in test.get("properties", []):
            if prop.get("name") == "ENVIRONMENT":
                for item in prop.get("value", []):
                    name, _, value = item.partition("=")
                    env[name] = value
            elif prop.get("name") == "WORKING_DIRECTORY":
                cwd = prop.get("value")
        found[command[0]] = (env, cwd)
    return found


def run(program, env, cwd, args, timeout):
    """(passed, what it printed)."""
    full = dict(os.environ)
    full.update(env)
    try:
        r = subprocess.run([program] + args, env=full, cwd=cwd, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, errors="replace", timeout=timeout)
        return r.returncode == 0, r.stdout + r.stderr
    except subprocess.TimeoutExpired as e:
        text = (e.stdout or b"").decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        return False, text + "\n(timed out after %d s)\n" % timeout


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("-b", "--build", default="build/dev", help="the build directory (build/dev)")
    ap.add_argument("-j", "--jobs", type=int, default=2, help="programs run at once (2)")
    ap.add_argument("--seeds", default="1,2,3", help="shuffle seeds, comma-separated (1,2,3)")
    ap.add_argument("--timeout", type=int, default=900, help="seconds per run (900)")
    ap.add_argument("--keep", help="directory for the logs of failing runs")
    ap.add_argument("names", nargs="*", help="only programs whose file name is one of these")
    a = ap.parse_args()

    found = programs(a.build)
    chosen = {p: v for p, v in found.items() if not a.names or os.path.basename(p) in a.names}
    if not chosen:
        print("no test program found", file=sys.stderr)
        return 2
    seeds = [s for s in a.seeds.split(",") if s]
    runs = [("whole", [])] + [("seed " + s, ["--gtest_shuffle", "--gtest_random_seed=" + s]) for s in seeds]

    def check(program):
        env, cwd = chosen[program]
        results = []
        for label, args in runs:
            ok, text = run(program, env, cwd, args, a.timeout)
            results.append((label, ok, text))
        return program, results

    keep = a.keep
    failed = 0
    with ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        for program, results in pool.map(check, sorted(chosen)):
            bad = [(label, text) for label, ok, text in results if not ok]
            name = os.path.relpath(program, a.build)
            print(("FAIL " if bad else "ok   ") + name +
                  ("  (" + ", ".join(label for label, _ in bad) + ")" if bad else ""), flush=True)
            if not bad:
                continue
            failed += 1
            if keep is None:
                keep = tempfile.mkdtemp(prefix="run_whole_")
            os.makedirs(keep, exist_ok=True)
            for label, text in bad:
                log = os.path.join(keep, name.replace("/", "_") + "." + label.replace(" ", "") + ".log")
                with open(log, "w") as f:
                    f.write(text)
    print("%d of %d programs pass whole and shuffled" % (len(chosen) - failed, len(chosen)))
    if failed:
        print("logs of the failing runs: " + keep)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

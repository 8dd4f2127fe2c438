#!/usr/bin/env python3
"""Counts the guest instructions each kernel tier executes under qemu-user,
for comparing tiers of a target this machine cannot run natively (AArch64:
NEON against the scalar tier). Instruction counts, not times.

    bench/count_instructions.py [--arch aarch64|armhf] [--tiers scalar,neon]

Method: the batch runs in-process with one tier forced (bench/tier_run.cpp,
cross-built into build/<arch>-bench) under qemu with `-d
in_asm,exec,nochain`: in_asm gives each translated block's instructions,
exec (with chaining off) logs every execution of a block, so the sum over
executions of the block's length is the number of guest instructions
executed. A run on an input with no tokens is taken off each figure, which
leaves the batch's own work: the kernels, the reader and the writer.
"""
import argparse
import os
import random
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# arch -> (toolchain file, emulator, the target's library folder)
ARCHES = {
    "aarch64": ("aarch64-linux-gnu.cmake", "qemu-aarch64", "/usr/aarch64-linux-gnu"),
    "armhf": ("armhf-linux-gnueabihf.cmake", "qemu-arm", "/usr/arm-linux-gnueabihf"),
}


def build(arch):
    out = os.path.join(ROOT, "build", arch + "-bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", out, "-DCMAKE_TOOLCHAIN_FILE=%s/cmake/toolchains/%s"
                    % (ROOT, ARCHES[arch][0]), "-DCMAKE_BUILD_TYPE=Release", "-DPELORAND_BENCH=ON",
                    "-DBUILD_TESTING=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", out, "-j2", "--target", "pelorand_tier_run"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(out, "bench", "pelorand_tier_run")


def inputs(folder):
    """name -> (path, units, unit name)"""
    rng = random.Random(1)
    made = {}
    # One token of 1 MiB of digits.
    long_run = "".join("0123456789"[rng.randrange(10)] for _ in range(1 << 20))
    made["long run (1 MiB token)"] = ("1 0\n" + long_run + "\n", 1 << 20, "byte")
    # 20,000 tokens as in the short-mixed benchmark: 3-20 digits of 2-8 kinds.
    tokens = []
    for _ in range(20000):
        kinds, first = 2 + rng.randrange(7), rng.randrange(10)
        tokens.append("".join(str((first + rng.randrange(kinds)) % 10) for _ in range(3 + rng.randrange(18))))
    made["short-mixed (20,000 tokens)"] = ("%d 2\n" % len(tokens) + "\n".join(tokens) + "\n", len(tokens), "token")
    made["baseline"] = ("0 0\n", 0, "")
    paths = {}
    for name, (text, units, unit) in made.items():
        path = os.path.join(folder, re.sub(r"[^a-z0-9]+", "_", name) + ".inp")
        with open(path, "w") as f:
            f.write(text)
        paths[name] = (path, units, unit)
    return paths


def count(arch, tool, tier, path, folder):
    log = os.path.join(folder, "qemu.log")
    _, qemu, libraries = ARCHES[arch]
    subprocess.run([qemu, "-L", libraries, "-d", "in_asm,exec,nochain", "-D", log,
                    tool, tier, path, os.path.join(folder, "out")], check=True)
    size = {}  # block start -> instructions
    executed = 0
    current = None
    block_re = re.compile(r"^0x([0-9a-f]+):")
    trace_re = re.compile(r"^Trace \d+: 0x[0-9a-f]+ \[[0-9a-f]+/([0-9a-f]+)/")
    with open(log) as f:
        for line in f:
            if line.startswith("IN:"):
                current = None
                continue
            m = block_re.match(line)
            if m:
                if current is None:
                    current = int(m.group(1), 16)
                    size[current] = 0
                size[current] += 1
                continue
            if not line.strip():
                current = None
                continue
            m = trace_re.match(line)
            if m:
                executed += size.get(int(m.group(1), 16), 0)
    os.remove(log)
    return executed


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--arch", default="aarch64", choices=sorted(ARCHES))
    ap.add_argument("--tiers", default="scalar,neon")
    args = ap.parse_args()
    tool = build(args.arch)
    tiers = args.tiers.split(",")
    with tempfile.TemporaryDirectory() as folder:
        files = inputs(folder)
        base = {t: count(args.arch, tool, t, files["baseline"][0], folder) for t in tiers}
        print("Guest instructions executed under %s (whole batch less a run with no tokens)." % ARCHES[args.arch][1])
        print()
        print("| input | " + " | ".join(tiers) + " | %s / %s |" % (tiers[-1], tiers[0]))
        print("|---|" + "---:|" * len(tiers) + "---:|")
        for name, (path, units, unit) in files.items():
            if name == "baseline":
                continue
            per = [(count(args.arch, tool, t, path, folder) - base[t]) / units for t in tiers]
            print("| %s | %s | %.3f |" % (name, " | ".join("%.3f per %s" % (p, unit) for p in per), per[-1] / per[0]))


if __name__ == "__main__":
    sys.exit(main())

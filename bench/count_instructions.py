#!/usr/bin/env python3
"""Counts the guest instructions each kernel tier executes under qemu-user,
for comparing tiers of a target this machine cannot run natively (AArch64:
NEON against the scalar tier). Instruction counts, not times.

    bench/count_instructions.py [--arch aarch64|armhf] [--tiers scalar,neon]
                                [--functions N] [--cpu max]

Method: the batch runs in-process with one tier forced (bench/tier_run.cpp,
cross-built into build/<arch>-bench) under qemu with `-d
in_asm,exec,nochain`: in_asm gives each translated block's instructions,
exec (with chaining off) logs every execution of a block, so the sum over
executions of the block's length is the number of guest instructions
executed. A run on an input with no tokens is taken off each figure, which
leaves the batch's own work: the kernels, the reader and the writer.

With --functions N, each figure is also parted among the program's
functions (the N that execute most on each input), found from the program's
symbols: its load address is where the block of its entry point was
translated. Code outside the program (the C library, the loader) is one
line, "(outside the program)".
"""
import argparse
import bisect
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


def symbols(arch, tool):
    """The program's entry point and its functions as a sorted list of
    (start, end, name)."""
    prefix = {"aarch64": "aarch64-linux-gnu-", "armhf": "arm-linux-gnueabihf-"}[arch]
    header = subprocess.run([prefix + "readelf", "-h", tool], check=True, capture_output=True, text=True).stdout
    entry = int(re.search(r"Entry point address:\s+0x([0-9a-f]+)", header).group(1), 16)
    listing = subprocess.run([prefix + "nm", "-C", "-S", "--defined-only", tool], check=True, capture_output=True,
                             text=True).stdout
    functions = []
    for line in listing.splitlines():
        parts = line.split(" ", 3)
        if len(parts) == 4 and parts[2] in "tTwW":
            start = int(parts[0], 16) & ~1  # Thumb functions have the low bit set
            functions.append((start, start + int(parts[1], 16), parts[3]))
    functions.sort()
    return entry & ~1, functions


def function_of(functions, address):
    at = bisect.bisect_right(functions, (address, float("inf"), "")) - 1
    if at >= 0 and functions[at][0] <= address < functions[at][1]:
        return functions[at][2]
    return "(outside the program)"


def short_name(function):
    """A function's name without its namespace and parameters."""
    name = function.replace("(anonymous namespace)::", "")
    return name.split("(")[0] if not name.startswith("(") else name


def count(arch, tool, tier, path, folder, cpu=None, program=None):
    """Guest instructions executed; with program (entry, functions), also
    a dict function -> instructions."""
    log = os.path.join(folder, "qemu.log")
    _, qemu, libraries = ARCHES[arch]
    command = [qemu, "-L", libraries, "-d", "in_asm,exec,nochain", "-D", log]
    if cpu:
        command += ["-cpu", cpu]
    subprocess.run(command + [tool, tier, path, os.path.join(folder, "out")], check=True)
    size = {}  # block start -> instructions
    first_word = {}  # block start -> its first instruction's encoding
    executed = {}  # block start -> times executed
    current = None
    block_re = re.compile(r"^0x([0-9a-f]+):\s+([0-9a-f]+)")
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
                    first_word[current] = m.group(2)
                size[current] += 1
                continue
            if not line.strip():
                current = None
                continue
            m = trace_re.match(line)
            if m:
                start = int(m.group(1), 16)
                executed[start] = executed.get(start, 0) + 1
    os.remove(log)
    total = sum(size.get(start, 0) * times for start, times in executed.items())
    if program is None:
        return total
    entry, functions = program
    with open(tool, "rb") as f:
        image = f.read()
    # The file's first bytes map at the load address. qemu shows an
    # instruction as 32-bit words, or as 16-bit halfwords in Thumb code.
    bases = [start - entry for start, w in first_word.items()
             if w == image[entry:entry + len(w) // 2][::-1].hex() and (start - entry) % 4096 == 0]
    parts = {}
    for start, times in executed.items():
        name = function_of(functions, start - bases[0]) if bases else "(outside the program)"
        parts[name] = parts.get(name, 0) + size.get(start, 0) * times
    return total, parts


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--arch", default="aarch64", choices=sorted(ARCHES))
    ap.add_argument("--tiers", default="scalar,neon")
    ap.add_argument("--functions", type=int, default=0, help="part each figure among the N busiest functions")
    ap.add_argument("--cpu", help="qemu's -cpu (max: SVE2 on AArch64)")
    args = ap.parse_args()
    tool = build(args.arch)
    program = symbols(args.arch, tool) if args.functions else None
    tiers = args.tiers.split(",")
    with tempfile.TemporaryDirectory() as folder:
        files = inputs(folder)
        base = {t: count(args.arch, tool, t, files["baseline"][0], folder, args.cpu, program) for t in tiers}
        print("Guest instructions executed under %s (whole batch less a run with no tokens)." % ARCHES[args.arch][1])
        print()
        print("| input | " + " | ".join(tiers) + " | %s / %s |" % (tiers[-1], tiers[0]))
        print("|---|" + "---:|" * len(tiers) + "---:|")
        details = []
        for name, (path, units, unit) in files.items():
            if name == "baseline":
                continue
            runs = {t: count(args.arch, tool, t, path, folder, args.cpu, program) for t in tiers}
            if program is None:
                per = [(runs[t] - base[t]) / units for t in tiers]
            else:
                per = [(runs[t][0] - base[t][0]) / units for t in tiers]
                details.append((name, units, unit, runs))
            print("| %s | %s | %.3f |" % (name, " | ".join("%.3f per %s" % (p, unit) for p in per), per[-1] / per[0]))
        for name, units, unit, runs in details:
            for t in tiers:
                parts = runs[t][1]
                for function, n in base[t][1].items():
                    parts[function] = parts.get(function, 0) - n
                print()
                print("%s, %s tier: instructions per %s by function" % (name, t, unit))
                print()
                print("| function | per %s |" % unit)
                print("|---|---:|")
                busiest = sorted(parts.items(), key=lambda item: -item[1])
                for function, n in busiest[:args.functions]:
                    print("| `%s` | %.3f |" % (short_name(function), n / units))
                rest = sum(n for _, n in busiest[args.functions:])
                print("| (the rest) | %.3f |" % (rest / units))


if __name__ == "__main__":
    sys.exit(main())

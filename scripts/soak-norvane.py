#!/usr/bin/env python3
"""Soak of Norvane's endless options on a simulated board.

  scripts/soak-norvane.py w|b [SECONDS] [PRESET]     (default 600 s, host)

-w: the watchdog is fed for SECONDS; -b: the loopback echoes lines that the
far end of a pty sends all the time. Every 10 s the program's CPU time,
descriptors and resident memory are sampled; at the end the CPU used per
minute in the first and the last minute, the descriptors and memory at the
start and the end, and what the device saw (feeds, lines echoed) are printed.
Exit status 1 when the program ended, a line came back wrong, the CPU per
minute grew, or a descriptor or memory grew.
"""
import os
import select
import subprocess
import sys
import tempfile
import time

mode = sys.argv[1] if len(sys.argv) > 1 else "w"
seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 600
preset = sys.argv[3] if len(sys.argv) > 3 else "host"
top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.join(top, "build", preset)
norvane = os.path.join(build, "src", "boardtest", "Norvane")
boardsim = os.path.join(build, "sim", "boardsim")
simrun = os.path.join(build, "simrun")
tick = os.sysconf("SC_CLK_TCK")


def sample(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / tick  # utime + stime
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return cpu, fds, rss


def main():
    root = tempfile.mkdtemp(prefix="soak-norvane.")
    subprocess.run([boardsim, "init", root], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, BOARDSIM_ROOT=root)
    master = None
    args = [simrun, norvane, "-w"]
    if mode == "b":
        master, slave = os.openpty()
        os.makedirs(os.path.join(root, "dev"), exist_ok=True)
        os.symlink(os.ttyname(slave), os.path.join(root, "dev", "ttymxc1"))
        os.close(slave)
        args = [simrun, norvane, "-b", "/dev/ttymxc1"]
    proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    # The program runs once the simulator has logged the device's set-up.
    ready = "watchdog open" if mode == "w" else "serial /dev/ttymxc1 rs485"
    log = os.path.join(root, ".boardsim", "log")
    while proc.poll() is None:
        if os.path.exists(log) and ready in open(log).read():
            break
        time.sleep(0.05)

    samples, sent, echoed, wrong, pending = [], 0, 0, 0, b""
    start = time.monotonic()
    next_sample = start
    while time.monotonic() - start < seconds and proc.poll() is None:
        now = time.monotonic()
        if now >= next_sample:
            samples.append((now - start,) + sample(proc.pid))
            next_sample += 10
        if master is None:
            time.sleep(max(0.0, min(1.0, next_sample - time.monotonic())))
            continue
        line = b"line %d of the loopback soak\n" % sent
        os.write(master, line)
        sent += 1
        # Every line back, in order (the port's output turns \n into \r\n).
        deadline = time.monotonic() + 5
        while b"\n" not in pending and time.monotonic() < deadline:
            r, _, _ = select.select([master], [], [], 0.5)
            if r:
                pending += os.read(master, 4096)
        got, _, pending = pending.partition(b"\n")
        echoed += 1
        if got.rstrip(b"\r") + b"\n" != line:
            wrong += 1
        time.sleep(0.01)
    ended = proc.poll() is not None
    samples.append((time.monotonic() - start,) + sample(proc.pid) if not ended else samples[-1])
    proc.terminate()
    out = proc.communicate()[0].decode(errors="replace")

    def cpu_per_minute(t0, t1):
        a = min(samples, key=lambda s: abs(s[0] - t0))
        b = min(samples, key=lambda s: abs(s[0] - t1))
        return (b[1] - a[1]) * 60 / (b[0] - a[0]) if b[0] > a[0] else 0.0

    total = samples[-1][0]
    first, last = cpu_per_minute(0, 60), cpu_per_minute(total - 60, total)
    fds = [s[2] for s in samples]
    rss = [s[3] for s in samples]
    with open(log) as f:
        text = f.read()
    print(f"Norvane -{mode} soak ({preset}): {total:.0f} s, {len(samples)} samples"
          + (", THE PROGRAM ENDED" if ended else ""))
    print(f"  CPU: {samples[-1][1]:.2f} s in all; {first:.3f} s per minute in the first minute, {last:.3f} in the last")
    print(f"  descriptors: {fds[0]} at the start, {fds[-1]} at the end, at most {max(fds)}")
    print(f"  resident: {rss[0]} kB at the start, {rss[-1]} kB at the end, at most {max(rss)} kB")
    if mode == "w":
        feeds = text.count("watchdog write")
        print(f"  watchdog fed {feeds} times ({feeds / total:.2f} per second)")
    else:
        print(f"  lines sent {sent}, echoed {echoed}, wrong {wrong}")
    if out.strip():
        print("  output: " + out.strip().replace("\n", "\n          "))
    bad = ended or wrong or fds[-1] > fds[0] or rss[-1] > rss[0] * 1.1 or last > first * 1.5 + 0.05
    subprocess.run(["rm", "-rf", root])
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

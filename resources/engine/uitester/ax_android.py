#!/usr/bin/env python3
"""Lists the Android devices adb can reach.

ax_android.py devices  ->  {"devices": [{"serial": ..., "state": "device" | "unauthorized" | ...}]}
Without adb on PATH, or when it fails, the list is empty, the reason goes to stderr and
the exit code is 1.
"""
import os
import shutil
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uitools  # noqa: E402


def parse_devices(text):
    out = []
    for line in text.splitlines():
        parts = line.split()
        if len(parts) < 2 or line.startswith("List of devices") or line.startswith("*"):
            continue
        out.append({"serial": parts[0], "state": parts[1]})
    return out


def devices():
    adb = shutil.which("adb")
    if adb is None:
        return [], "找不到 adb(装 Android SDK platform-tools,或把它放进 PATH)"
    code, out = uitools.run([adb, "devices"])
    if code != 0:
        return [], "adb devices 失败:" + (out.strip()[:200] if isinstance(out, str) else "")
    return parse_devices(out), None


def main(argv):
    if argv[:1] != ["devices"]:
        uitools.listing("devices", [], "用法: ax_android.py devices")
        return 2
    items, problem = devices()
    return uitools.listing("devices", items, problem)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""iOS targets: the simulator and device tools (xcrun simctl, idb) exist only on macOS.

ax_ios.py targets           ->  {"targets": []}
ax_ios.py apps --udid UDID  ->  {"apps": []}
Both say why on stderr and exit with 1, so a caller's menu simply stays empty.
"""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uitools  # noqa: E402

WHY = "iOS 测试要用 xcrun simctl 和 idb,只有 macOS 上有;这台电脑测不了 iOS。"


def main(argv):
    key = "apps" if argv[:1] == ["apps"] else "targets"
    return uitools.listing(key, [], WHY)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

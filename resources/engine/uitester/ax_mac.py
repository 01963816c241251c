#!/usr/bin/env python3
"""Lists the desktop applications a UI test can target.

ax_mac.py apps  ->  {"apps": [{"name": ..., "bundleId": ...}]}
On this desktop an application's bundle id is the WM_CLASS class of its windows, as
`elemscan apps` reports it. Without the probe, or when it fails, the list is empty, the
reason goes to stderr and the exit code is 1.
"""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uitools  # noqa: E402


def apps():
    probe = uitools.elemscan_path()
    if probe is None:
        return [], "找不到 elemscan(应和本脚本放在一起)"
    code, obj, raw = uitools.run_json([probe, "apps"])
    if obj is None or not obj.get("ok"):
        why = (obj or {}).get("error") or raw.strip()[:200] or "没有输出"
        return [], "elemscan apps 失败:" + str(why)
    seen, out = set(), []
    for a in obj.get("apps") or []:
        if not isinstance(a, dict):
            continue
        name, bundle = a.get("name"), a.get("bundleId")
        if not isinstance(name, str) or not isinstance(bundle, str) or not name or not bundle or bundle in seen:
            continue
        seen.add(bundle)
        out.append({"name": name, "bundleId": bundle})
    return out, None


def main(argv):
    if argv[:1] != ["apps"]:
        uitools.listing("apps", [], "用法: ax_mac.py apps")
        return 2
    items, problem = apps()
    return uitools.listing("apps", items, problem)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Reports whether the tools the director drives are on PATH. Installs nothing."""
import json
import shutil


def main():
    missing = [name for name in ("node", "claude", "qwen") if shutil.which(name) is None]
    agents = [a for a in ("claude", "qwen") if a not in missing]
    ready = "node" not in missing and bool(agents)
    if ready:
        text = ""
    else:
        hints = []
        if "node" in missing:
            hints.append("没找到 node(请先装 Node.js)")
        if not agents:
            hints.append("没找到 AI 工程师 claude 或 qwen(npm i -g @anthropic-ai/claude-code 或 @qwen-code/qwen-code)")
        text = ";".join(hints)
    print(json.dumps({"kind": "env", "ready": ready, "text": text, "missing": missing}, ensure_ascii=False), flush=True)


if __name__ == "__main__":
    main()

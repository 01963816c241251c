#!/usr/bin/env python3
"""Built-in page archetypes and their spec questions.

archetypes.py list            JSON array of {"id", "name", "icon"}
archetypes.py questions ID    JSON array of {"id", "q", "type"[, "choices"]}; [] for an unknown id
archetypes.py prompt ID SPEC  the build instructions for the agent (SPEC: JSON object)
"""
import json
import sys

ARCHETYPES = {
    "profile": {
        "name": "个人介绍页",
        "icon": "🪪",
        "questions": [
            {"id": "who", "q": "页面介绍谁?叫什么、做什么的?", "type": "text"},
            {"id": "sections", "q": "想放哪些板块?(比如 简介、作品、联系方式)", "type": "list"},
            {"id": "style", "q": "喜欢什么风格?", "type": "choice", "choices": ["简约", "活泼", "商务"]},
        ],
    },
    "shop": {
        "name": "小店展示页",
        "icon": "🛍",
        "questions": [
            {"id": "shop", "q": "店叫什么,卖什么?", "type": "text"},
            {"id": "items", "q": "列几样主打商品?", "type": "list"},
            {"id": "colors", "q": "想要什么主色?", "type": "list"},
        ],
    },
}


def prompt(arch_id, spec):
    a = ARCHETYPES.get(arch_id, {"name": arch_id})
    return (
        "在当前文件夹做一个静态网页「%s」:入口 index.html,样式和脚本放同一文件夹,"
        "不用任何需要安装的包,所有引用的本地文件都要真实存在。用户的要求(JSON,没写的用合理默认):%s"
        % (a["name"], json.dumps(spec, ensure_ascii=False))
    )


def main(argv):
    if argv[:1] == ["list"]:
        out = [{"id": k, "name": v["name"], "icon": v["icon"]} for k, v in ARCHETYPES.items()]
    elif argv[:1] == ["questions"] and len(argv) >= 2:
        out = ARCHETYPES.get(argv[1], {}).get("questions", [])
    elif argv[:1] == ["prompt"] and len(argv) >= 3:
        print(prompt(argv[1], json.loads(argv[2])))
        return 0
    else:
        print("usage: archetypes.py list | questions ID | prompt ID SPEC", file=sys.stderr)
        return 2
    print(json.dumps(out, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

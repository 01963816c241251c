#!/usr/bin/env python3
"""Restates a request before work starts, or sums up a plan.

restate.py TEXT                  one JSON object: needs_confirm, brief, restatement, questions
restate.py --summarize-plan TEXT the plan's headings as plain text
Without TEXT the text is read from standard input. TEXT is taken literally, even "-h".
"""
import json
import re
import sys

LONG = 30  # characters from which a request is worth confirming


def read_text(args):
    return args[0] if args else sys.stdin.read()


def restate(text):
    brief = text.strip()
    if len(brief) < LONG:
        return {"needs_confirm": False, "brief": brief, "restatement": "", "questions": []}
    questions = []
    if not re.search(r"(网页|页面|网站|app|App|程序|工具|脚本)", brief):
        questions.append("做成什么形式:网页、桌面程序还是脚本?")
    return {
        "needs_confirm": True,
        "brief": brief,
        "restatement": "我理解你是想:" + brief + "。对吗?",
        "questions": questions,
    }


def summarize(plan):
    heads = []
    for line in plan.splitlines():
        m = re.match(r"^\s{0,3}#{1,3}\s+(.*\S)", line)
        if m:
            heads.append("• " + m.group(1))
    if not heads:
        return ""
    return "方案要点:\n" + "\n".join(heads[:12]) + "\n就照这个做吗?"


def main(argv):
    if argv and argv[0] == "--summarize-plan":
        print(summarize(read_text(argv[1:])))
        return 0
    print(json.dumps(restate(read_text(argv)), ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Adds entries to ui/i18n/en.json and rewrites it in its one layout.

The dictionary is one JSON object, two-space indentation, one member per line,
no final line feed, keys kept in the order they were added. Usage:

  tools/i18n-dict.py add <tsv-file>   # lines "Chinese<TAB>English"; existing keys are kept
  tools/i18n-dict.py check            # rewrites nothing; fails on a bad layout
"""
import json
import sys
from pathlib import Path

DICT = Path(__file__).resolve().parent.parent / "ui" / "i18n" / "en.json"


def load():
    if not DICT.exists():
        return {}
    text = DICT.read_text(encoding="utf-8")
    pairs = json.loads(text, object_pairs_hook=list)
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        sys.exit("en.json: repeated key")
    return dict(pairs)


def dump(d):
    return json.dumps(d, ensure_ascii=False, indent=2)


def main():
    cmd = sys.argv[1] if len(sys.argv) > 1 else ""
    d = load()
    if cmd == "add":
        added = 0
        for line in Path(sys.argv[2]).read_text(encoding="utf-8").split("\n"):
            if not line.strip() or line.startswith("#"):
                continue
            zh, en = line.split("\t", 1)
            if zh not in d:
                d[zh] = en
                added += 1
        DICT.parent.mkdir(parents=True, exist_ok=True)
        DICT.write_text(dump(d), encoding="utf-8")
        print(f"{added} added, {len(d)} entries")
    elif cmd == "check":
        if DICT.read_text(encoding="utf-8") != dump(d):
            sys.exit("en.json: not in the canonical layout (run add with an empty file)")
        print(f"{len(d)} entries")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

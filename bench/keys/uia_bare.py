#!/usr/bin/python3
# The bare lookup beside the program's kind 0 query: libatspi finds the
# active frame, asks it for its first focused descendant (Collection
# GetMatches, one call, as the program does) and reads that element's
# selected text. Each sample is the mean of BATCH lookups back to back, as
# the program's side is sampled. Prints the p50 and p99 in microseconds as
# JSON.
# Usage: uia_bare.py [SAMPLES] [BATCH] [EXPECTED_TEXT]
import json
import sys
import time
import warnings

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

# The interface getters are deprecated but are what this libatspi offers.
warnings.filterwarnings('ignore', category=DeprecationWarning)


def lookup():
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None:
            continue
        for f in range(app.get_child_count()):
            frame = app.get_child_at_index(f)
            if frame is None or not frame.get_state_set().contains(Atspi.StateType.ACTIVE):
                continue
            states = Atspi.StateSet.new([Atspi.StateType.FOCUSED])
            rule = Atspi.MatchRule.new(states, Atspi.CollectionMatchType.ALL, {}, Atspi.CollectionMatchType.ALL,
                                       [], Atspi.CollectionMatchType.ALL, [], Atspi.CollectionMatchType.ALL, False)
            found = frame.get_collection_iface().get_matches(rule, Atspi.CollectionSortOrder.CANONICAL, 1, True)
            if not found:
                continue
            text = found[0].get_text_iface()
            if text is None:
                return None
            sel = text.get_selection(0)
            return text.get_text(sel.start_offset, sel.end_offset)
    return None


def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))]


n = int(sys.argv[1]) if len(sys.argv) > 1 else 100
batch = int(sys.argv[2]) if len(sys.argv) > 2 else 10
expected = sys.argv[3] if len(sys.argv) > 3 else 'selected'
lookup()  # the first lookup fills libatspi's connection to the window
us = []
for _ in range(n):
    answers = set()
    t0 = time.perf_counter()
    for _ in range(batch):
        answers.add(lookup())
    us.append((time.perf_counter() - t0) * 1e6 / batch)
    if answers != {expected}:
        print(json.dumps({'error': 'lookups answered %r' % (answers,)}))
        sys.exit(1)
print(json.dumps({'p50': round(pct(us, 0.5)), 'p99': round(pct(us, 0.99)), 'n': n, 'batch': batch,
                  'us': [round(u) for u in us]}))

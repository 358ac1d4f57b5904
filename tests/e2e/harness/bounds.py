"""How long the harness waits for the program by default.

A start, a page or an answer appears within a second or two on an idle
machine, but a loaded one (CI's parallel shards, other builds beside them)
can take many seconds to start the web engine's processes. These waits test
that the thing happens, not how fast: a test that checks speed on purpose
passes its own bound.
"""

APPEARS = 60.0  # a start, a window, a page, a log record, an answer

# An answer slower than this (in milliseconds) means that something holds the
# program (a modal dialog, say), not that the machine is busy.
HELD_MS = 5000

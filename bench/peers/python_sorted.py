# Peer: Python's json module with the relay's output rules (sorted keys,
# compact separators, UTF-8 text rather than \u escapes).
import json
import sys

document = json.loads(sys.stdin.buffer.read())
text = json.dumps(document, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
sys.stdout.buffer.write(text.encode("utf-8") + b"\n")

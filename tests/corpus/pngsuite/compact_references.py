#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the PngSuite's pixel references into json/ in compact form.

The references are the pixels of each good PngSuite image as an independent PNG decoder gave
them: a JSON array [r,g,b,a, r,g,b,a, ...], row by row from the top, 16-bit values for 16-bit
images. They came one number a line (4.9 MB); this writes the same numbers on one line
(2.4 MB), and leaves out the copies cut to 8 bits, which the tests do not read (they take a
16-bit value's top eight bits themselves). No value changes: the script checks that the array
it writes reads back equal.

    python3 tests/corpus/pngsuite/compact_references.py SOURCE_JSON_FOLDER
"""
import json
import pathlib
import sys


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    source = pathlib.Path(sys.argv[1])
    target = pathlib.Path(__file__).resolve().parent / "json"
    target.mkdir(exist_ok=True)
    written = 0
    for path in sorted(source.glob("*.json")):
        if path.stem.endswith("_to8"):
            continue
        values = json.loads(path.read_text())
        text = json.dumps(values, separators=(",", ":")) + "\n"
        if json.loads(text) != values:
            sys.exit(f"{path.name}: the compact form reads back different")
        (target / path.name).write_text(text)
        written += 1
    print(f"{written} references written to {target}")


if __name__ == "__main__":
    main()

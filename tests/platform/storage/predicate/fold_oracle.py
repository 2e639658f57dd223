#!/usr/bin/env python3
"""The folded form of each argument (UTF-8, hex-encoded), written by Python's own Unicode
database, one hex-encoded line each: compatibility decomposition, full case folding,
decomposition again, nonspacing marks dropped, then the letters without a decomposition and
the typographic quotes mapped. The folding tests compare the program's folding with this."""
import sys
import unicodedata

EXTRA = {
    "\u00f8": "o", "\u00e6": "ae", "\u0153": "oe", "\u0142": "l", "\u0111": "d",
    "\u00f0": "d", "\u00fe": "th", "\u0127": "h", "\u0131": "i", "\u0167": "t",
    "\u2018": "'", "\u2019": "'", "\u201a": "'", "\u201b": "'", "\u2032": "'", "\u02bc": "'",
    "\u201c": '"', "\u201d": '"', "\u201e": '"', "\u201f": '"', "\u2033": '"',
}


def fold(text):
    text = unicodedata.normalize("NFKD", text).casefold()
    text = unicodedata.normalize("NFKD", text)
    return "".join(EXTRA.get(c, c) for c in text if unicodedata.category(c) != "Mn")


for argument in sys.argv[1:]:
    print(fold(bytes.fromhex(argument).decode("utf-8")).encode("utf-8").hex())

"""Puts a generated section into a Markdown page, between its two marker lines.

    insert_section.py PAGE BEGIN END SECTION

The text between the lines BEGIN and END of PAGE (the markers kept) becomes SECTION; a page
without the markers gets them, with the section, at its end; a missing page begins as
"# Benchmarks". The rest of the page is left as it is.
"""
import sys


def insert_section(page, begin, end, section):
    try:
        with open(page) as f:
            text = f.read()
    except FileNotFoundError:
        text = "# Benchmarks\n"
    block = "%s\n%s\n%s\n" % (begin, section.strip("\n"), end)
    if begin in text and end in text:
        text = text[:text.index(begin)] + block + text[text.index(end) + len(end) + 1:]
    else:
        text = text.rstrip("\n") + "\n\n" + block
    with open(page, "w") as f:
        f.write(text)


if __name__ == "__main__":
    insert_section(*sys.argv[1:5])

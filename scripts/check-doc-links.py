#!/usr/bin/env python3
"""Checks the links of the project's documentation.

For the README, engine/README.md and every docs/*.md (or the Markdown files
named after the project folder): every relative link [text](target) must
name a file or folder that exists, and a #heading in it (or alone, for the
same page) must be one of the target page's headings, as GitHub forms their
anchors. Every source path written in backticks that starts with one of the
project's source folders (`bench/mask_timing.m`, `tests/octave`, ...) must
exist too; paths with wildcards or placeholders, and generated folders
(build/, dist/) and built files (MEX files, shared libraries), are not
checked. Fenced code blocks are skipped.

    python3 scripts/check-doc-links.py [project folder] [file.md ...]

Prints one line per broken link and exits 1 if there is any.
"""

import os
import re
import sys

SOURCE_FOLDERS = ("bench", "c_api", "cmake", "docs", "engine", "gateway", "matlab", "packaging",
                  "python", "reference", "scripts", "standin", "tests", ".ci")
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
# What a build writes into the source folders (build_tavlin's MEX files).
BUILT = (".mex", ".mexa64", ".mexw64", ".mexmaci64", ".mexmaca64", ".so", ".pyd", ".dll")
FENCE = re.compile(r"^\s*(```|~~~)")


def prose_lines(path):
    """The file's lines outside fenced code blocks, with their numbers."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    fenced = False
    for number, line in enumerate(lines, 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def anchor_of(heading):
    """GitHub's anchor of a heading: lower case, markup and punctuation
    dropped, spaces made hyphens."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        found = set()
        counts = {}
        for _, line in prose_lines(path):
            match = HEADING.match(line)
            if match:
                base = anchor_of(match.group(2))
                n = counts.get(base, 0)
                counts[base] = n + 1
                found.add(base if n == 0 else f"{base}-{n}")
        cache[path] = found
    return cache[path]


def check_file(root, path):
    problems = []
    here = os.path.dirname(path)
    name = os.path.relpath(path, root)
    beside = [f for f in os.listdir(here) if os.path.isdir(os.path.join(here, f))] or ["\0"]
    for number, line in prose_lines(path):
        without_code = CODE_SPAN.sub("", line)
        for target in LINK.findall(without_code):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # http:, https:, mailto:
            file_part, _, anchor = target.partition("#")
            target_path = os.path.normpath(os.path.join(here, file_part)) if file_part else path
            if not os.path.exists(target_path):
                problems.append(f"{name}:{number}: link to a missing file: {target}")
            elif anchor and target_path.endswith(".md") and anchor not in anchors(target_path):
                problems.append(f"{name}:{number}: no heading #{anchor} in {os.path.relpath(target_path, root)}")
        for _, span in CODE_SPAN.findall(line):
            span = span.strip()
            base = root
            if not re.match(r"^(%s)/" % "|".join(re.escape(f) for f in SOURCE_FOLDERS), span):
                # A page in a source folder names its own subfolders' files
                # from where it stands (engine/README.md: `levels/level_unit.h`).
                if here == root or not re.match(r"^(%s)/" % "|".join(re.escape(f) for f in beside), span):
                    continue
                base = here
            if re.search(r"[\s*<>{}$]|\.\.\.", span) or span.endswith(BUILT):
                continue
            source = re.sub(r":\d+(-\d+)?$", "", span)
            if not os.path.exists(os.path.join(base, source)):
                problems.append(f"{name}:{number}: names a missing source path: {span}")
    return problems


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    files = argv[2:]
    if not files:
        files = ["README.md", os.path.join("engine", "README.md")]
        docs = os.path.join(root, "docs")
        files = [f for f in files if os.path.exists(os.path.join(root, f))]
        if os.path.isdir(docs):
            files += sorted(os.path.join("docs", f) for f in os.listdir(docs) if f.endswith(".md"))
    problems = []
    for f in files:
        problems += check_file(root, os.path.join(root, f))
    for p in problems:
        print(p)
    print(f"{len(files)} pages checked, {len(problems)} broken links")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

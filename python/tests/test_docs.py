"""What the pages tell a user to type works as written: the versions they
name are the project's, the Python snippets that use a Dask client make it,
and the command's worked example runs on the scene it makes itself and
prints what the page shows."""

import os
import re
import shlex

import numpy as np
import pytest

from conftest import PROJECT_ROOT

DOCS = PROJECT_ROOT / "docs"
if not DOCS.is_dir():
    pytest.skip("the documentation is not beside the tests", allow_module_level=True)

PAGES = [PROJECT_ROOT / "README.md", *sorted(DOCS.glob("*.md"))]
FENCE = re.compile(r"^```(\w*)\n(.*?)^```", re.MULTILINE | re.DOTALL)


def blocks(path, language=None):
    """The fenced blocks of a page, of one language or all."""
    return [body for kind, body in FENCE.findall(path.read_text(encoding="utf-8"))
            if language is None or kind == language]


def test_every_version_the_pages_name_is_the_projects():
    version = (PROJECT_ROOT / "VERSION").read_text(encoding="utf-8").strip()
    named = re.compile(r"tavlin[-_](\d+\.\d+\.\d+)")
    wrong = [(path.name, found) for path in PAGES for found in named.findall(path.read_text(encoding="utf-8"))
             if found != version]
    assert wrong == []


def test_snippets_that_use_a_dask_client_make_it():
    uses = re.compile(r"\bclient\b")
    makes = re.compile(r"^\s*client\s*=|\bas client\b|^\s*def \w+\(client\b", re.MULTILINE)
    incomplete = [(path.name, body.splitlines()[0]) for path in PAGES for body in blocks(path, "python")
                  if uses.search(body) and not makes.search(body)]
    assert incomplete == []


def shown_commands(page):
    """The ($ command, the lines it shows) pairs of a page's shell blocks."""
    pairs = []
    for body in blocks(page, ""):
        for line in body.splitlines():
            if line.startswith("$ "):
                pairs.append((line[2:], []))
            elif pairs:
                pairs[-1][1].append(line)
    return pairs


def test_the_command_lines_worked_example_runs_as_shown(tmp_path, capsys, monkeypatch):
    pytest.importorskip("rasterio")
    fiona = pytest.importorskip("fiona")
    from tavlin import _cli
    page = DOCS / "command-line.md"
    section = page.read_text(encoding="utf-8").split("## A worked example", 1)[1].split("\n## ", 1)[0]
    example = tmp_path / "example.md"
    example.write_text(section, encoding="utf-8")
    [maker] = blocks(example, "python")
    monkeypatch.chdir(tmp_path)
    exec(compile(maker, "worked example", "exec"), {})  # the scene it makes, in the current folder
    commands = shown_commands(example)
    ran = 0
    for command, lines in commands:
        words = shlex.split(command)
        capsys.readouterr()
        if words[0] == "tavlin":
            assert _cli.main(words[1:]) == 0, command
            assert capsys.readouterr().out.splitlines() == lines, command
        elif words[0] == "ls":
            assert sorted(" ".join(lines).split()) == sorted(os.listdir(words[1])), command
        elif words[0] == "ogrinfo" and "-fid" in words:
            # The feature's fields, as the page shows them.
            fields = dict(re.findall(r"^\s+(\w+) \(\w+\) = (\S+)$", "\n".join(lines), re.MULTILINE))
            with fiona.open(words[-4], layer=words[-3]) as layer:
                feature = next(f for f in layer if int(f["properties"]["label"]) == int(fields["label"]))
            for name, value in fields.items():
                assert np.isclose(float(feature["properties"][name]), float(value), rtol=1e-9), name
        else:
            continue
        ran += 1
    assert ran >= 4

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The documents name files and functions; this keeps those names true. In README.md and
# docs/*.md, every backticked path (it has a slash, or ends in a source or document extension)
# must exist in the tree, and every backticked function name in parentheses after a path, as in
# "`src/x.cpp` (`name`)", must occur as a word in that file. Fenced code blocks are commands and
# are not read. Paths outside the tree are allowed by rule: build output (`build/...`,
# `build-*/...`), absolute and home paths, URLs, placeholders (`DIR/...`, `<folder>`), and names
# resolved against such a path named just before them in the same row or paragraph.
# Usage: docs_paths_test.py [REPO_ROOT]
import glob
import os
import re
import sys

EXTENSIONS = (".cpp", ".h", ".hpp", ".c", ".js", ".mjs", ".py", ".sh", ".md", ".txt", ".in",
              ".html", ".css", ".json", ".cmake", ".yml", ".yaml", ".supp")
IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*(\(\))?$")
BACKTICKED = re.compile(r"`([^`\n]+)`")


def units(text):
    """Yields (first line number, text) for each table row and each prose paragraph,
    leaving out fenced code blocks."""
    paragraph, start, fenced = [], 0, False

    def flush():
        if paragraph:
            yield start, "\n".join(paragraph)
        paragraph.clear()

    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            yield from flush()
            fenced = not fenced
            continue
        if fenced:
            continue
        if not line.strip() or line.lstrip().startswith("|"):
            yield from flush()
            if line.strip():
                yield number, line
            continue
        if not paragraph:
            start = number
        paragraph.append(line)
    yield from flush()


def is_outside_tree(token):
    """True for paths the rule allows without a file in the tree."""
    return (token.startswith(("build/", "build-", "/", "~", "$", "-"))
            or "://" in token
            or re.match(r"^[A-Z][A-Z_]*(/|$)", token) is not None
            or "<" in token)


def looks_like_path(token):
    if re.search(r"\s", token) or IDENTIFIER.match(token):
        return False
    return "/" in token or token.endswith(EXTENSIONS)


def find_path(root, doc_dir, token, bases):
    """The file or folder TOKEN names, or None; OUTSIDE when the rule allows it."""
    token = token.strip("\"'")
    if is_outside_tree(token):
        return "OUTSIDE"
    token = token.split(":")[0].rstrip(",.")
    candidates = [token, os.path.join(doc_dir, token), os.path.join("src", token)]
    for base in reversed(bases):
        if base == "OUTSIDE":
            continue
        candidates.append(os.path.join(base if os.path.isdir(os.path.join(root, base))
                                       else os.path.dirname(base), token))
    for candidate in candidates:
        full = os.path.normpath(os.path.join(root, candidate))
        # A name without an extension may be a built program: its source beside it.
        for found in [full] + [full + ext for ext in (".cpp", ".sh", ".py")]:
            if ("*" in token and glob.glob(found)) or os.path.exists(found):
                return os.path.relpath(found, root)
    if "/" not in token:
        # A bare file name, named in full elsewhere in the documents.
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = [d for d in dirnames if not d.startswith((".", "build"))
                           and d != "node_modules"]
            if token in filenames:
                return os.path.relpath(os.path.join(dirpath, token), root)
    if bases and bases[-1] == "OUTSIDE" and "/" not in token.rstrip("/"):
        return "OUTSIDE"
    return None


def without_comments(path, text):
    """The code of a file: a name only mentioned in a comment is not there."""
    if path.endswith((".sh", ".py", ".txt", ".cmake")) or "." not in os.path.basename(path):
        return re.sub(r"(?m)^\s*#.*$", "", text)
    if path.endswith((".cpp", ".h", ".hpp", ".c", ".js", ".mjs", ".css")):
        return re.sub(r"/\*.*?\*/|(?<![:\"'])//[^\n]*", "", text, flags=re.S)
    return text


def check_unit(root, doc, first_line, text):
    problems = []
    doc_dir = os.path.dirname(doc)
    bases = []  # paths named so far in this unit, resolved
    group_at = []  # the innermost parenthesised group around each character, or None
    stack, in_tick, groups = [], False, 0
    for ch in text:
        if ch == "`":
            in_tick = not in_tick
        elif not in_tick and ch == "(":
            groups += 1
            stack.append(groups)
        elif not in_tick and ch == ")" and stack:
            stack.pop()
        group_at.append(stack[-1] if stack else None)
    owners = {}  # group -> the path it belongs to: the path inside it, or just before it
    for match in BACKTICKED.finditer(text):
        token = match.group(1).strip()
        where = f"{doc}:{first_line + text.count(chr(10), 0, match.start())}"
        if looks_like_path(token):
            found = find_path(root, doc_dir, token, bases)
            if found is None:
                problems.append(f"{where}: path `{token}` does not exist")
                continue
            bases.append(found)
            if group_at[match.start()] is not None:
                owners[group_at[match.start()]] = found
            following = re.match(r"[ \t]*\(", text[match.end():])
            if following:
                owners[group_at[match.end() + following.end() - 1]] = found
        elif IDENTIFIER.match(token) and group_at[match.start()] in owners:
            path = owners[group_at[match.start()]]
            full = os.path.join(root, path)
            if path == "OUTSIDE" or not os.path.isfile(full):
                continue
            name = token.removesuffix("()").split("::")[-1]
            with open(full, encoding="utf-8", errors="replace") as f:
                code = without_comments(path, f.read())
                if not re.search(r"(?<![A-Za-z0-9_])" + re.escape(name) + r"(?![A-Za-z0-9_])",
                                 code):
                    problems.append(f"{where}: `{token}` does not occur in {path}")
    return problems


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    docs = ["README.md"] + sorted(os.path.relpath(p, root)
                                  for p in glob.glob(os.path.join(root, "docs", "*.md")))
    problems = []
    for doc in docs:
        with open(os.path.join(root, doc), encoding="utf-8") as f:
            for first_line, text in units(f.read()):
                problems += check_unit(root, doc, first_line, text)
    for problem in problems:
        print(problem)
    print(f"{len(docs)} documents, {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

"""Doxygen's input filter for the public headers (docs/Doxyfile.in).

The headers document each declaration with a plain comment just above it, or
beside it for a field or an enumerator, as the rest of the code does. This
filter shows those comments to Doxygen as documentation: a comment block
directly above a declaration documents it, a trailing comment documents the
field or enumerator on its line, and the opening comment of a header
documents the file. Line numbers are kept, so warnings point at the header.
A comment above several overloads of one function in a row (no blank line
between them) documents each of them. A declaration
without a comment stays undocumented and Doxygen warns about it.
"""

import re
import sys
from typing import List

# `//` not followed by a third `/` or `!` (already documentation).
LINE_COMMENT = re.compile(r"^(\s*)//(?![/!])")
TRAILING_LINE = re.compile(r"^(\s*\S.*?\S)(\s+)//(?![/!<])(.*)$")
TRAILING_BLOCK = re.compile(r"^(\s*\S.*?\S)(\s+)/\*(?![*!])(.*)$")
BLOCK_START = re.compile(r"^(\s*)/\*(?![*!])")


def filter_lines(lines: List[str]) -> List[str]:
    out: List[str] = []
    first_comment = True
    in_block = False
    file_block = False  # inside the opening `//` comment, which documents the file
    trailing_col = -1  # column of the trailing `//` comment on the line before, if any
    for line in lines:
        if file_block and not LINE_COMMENT.match(line):
            # The opening comment ended on the line before: it documents the file.
            out[-1] = out[-1].rstrip("\n") + " @file\n"
            file_block = False
        if in_block:
            out.append(line)
            if "*/" in line:
                in_block = False
            continue
        m = LINE_COMMENT.match(line)
        if m and len(m.group(1)) == trailing_col:
            # A trailing comment continued on the next line, in its column.
            out.append(m.group(1) + "///<" + line[m.end():])
            continue
        trailing_col = -1
        if m:
            out.append(m.group(1) + "///" + line[m.end():])
            if first_comment:
                file_block = True
            first_comment = False
            continue
        m = BLOCK_START.match(line)
        if m:
            text = line[m.end():]
            doc = "/** @file" if first_comment else "/**"
            out.append(m.group(1) + doc + text)
            first_comment = False
            in_block = "*/" not in text
            continue
        if line.strip() and not line.lstrip().startswith("#"):
            first_comment = False
        m = TRAILING_LINE.match(line)
        if m and outside_strings(m.group(1)):
            out.append(m.group(1) + m.group(2) + "///<" + m.group(3) + "\n")
            trailing_col = len(m.group(1)) + len(m.group(2))
            continue
        m = TRAILING_BLOCK.match(line)
        if m and outside_strings(m.group(1)):
            out.append(m.group(1) + m.group(2) + "/**<" + m.group(3) + "\n")
            in_block = "*/" not in m.group(3)
            continue
        out.append(line)
    return out


GROUP_END = "/**@}*/"
# The name a function declaration declares: the word before its parameters.
DECLARED_NAME = re.compile(r"(~?\w+|operator\S+)\s*\(")


def outside_strings(code: str) -> bool:
    """Whether the end of `code` lies outside a string literal."""
    return code.count('"') % 2 == 0


def indent(line: str) -> int:
    return len(line) - len(line.lstrip())


def group_runs(lines: List[str]) -> List[str]:
    """Wraps the declarations below one `///` comment in a member group when
    they are several overloads of one name, so that the comment documents
    each one (DISTRIBUTE_GROUP_DOC)."""
    out = list(lines)
    i = 0
    while i < len(out):
        head = out[i].lstrip()
        if head.startswith(GROUP_END):  # a group closed on this comment's line
            head = head[len(GROUP_END):].lstrip()
        if not head.startswith("///") or head.startswith("///<"):
            i += 1
            continue
        col = indent(out[i])
        j = i
        while j + 1 < len(out) and out[j + 1].lstrip().startswith("///"):
            j += 1
        first = j + 1
        last = first
        names = []
        depth = 0  # braces opened by the run's own declarations
        while last < len(out) and out[last].strip():
            text = out[last].strip()
            if text.startswith(("///", "/**", "#")) or indent(out[last]) < col:
                break
            depth += text.count("{") - text.count("}")
            if depth < 0:
                break  # the end of the enclosing scope
            if indent(out[last]) == col and not text.startswith(("}", ")", ":", "template")):
                if text.endswith(":") or text.startswith(("public", "private", "protected")):
                    break
                name = DECLARED_NAME.search(text)
                names.append(name.group(1) if name else None)
            last += 1
        if len(names) >= 2 and names[0] is not None and len(set(names)) == 1:
            out[first] = out[first][:col] + "/**@{*/ " + out[first][col:]
            # The group closes on the line after the run (a blank line, a
            # comment or a preprocessor line), so a trailing comment on the
            # run's last line stays that member's.
            if last == len(out):
                out.append(GROUP_END + "\n")
            elif out[last].strip():
                at = indent(out[last])
                out[last] = out[last][:at] + GROUP_END + " " + out[last][at:]
            else:
                out[last] = GROUP_END + "\n"
        i = max(last, i + 1)
    return out


def main() -> None:
    with open(sys.argv[1], encoding="utf-8") as f:
        sys.stdout.write("".join(group_runs(filter_lines(f.readlines()))))


if __name__ == "__main__":
    main()

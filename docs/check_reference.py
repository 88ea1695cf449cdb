"""Runs Doxygen for the API reference and fails on anything it warns about,
and on any public entity it leaves without a description: Doxygen warns
about undocumented classes, functions, fields and macros, not about
undocumented enumerators, which this check adds (from the XML output).

Usage: check_reference.py DOXYGEN DOXYFILE XML_DIR
"""

import glob
import os
import subprocess
import sys
import xml.etree.ElementTree as ET
from typing import List


def described(element: ET.Element) -> bool:
    for tag in ("briefdescription", "detaileddescription"):
        part = element.find(tag)
        if part is not None and "".join(part.itertext()).strip():
            return True
    return False


def undocumented_enumerators(xml_dir: str) -> List[str]:
    missing = []
    for path in sorted(glob.glob(os.path.join(xml_dir, "*.xml"))):
        root = ET.parse(path).getroot()
        for enum in root.iter("memberdef"):
            if enum.get("kind") != "enum" or enum.get("prot") == "private":
                continue
            where = enum.find("location")
            for value in enum.findall("enumvalue"):
                if not described(value):
                    name = value.findtext("name", "?")
                    place = "" if where is None else "%s:%s: " % (
                        where.get("file"), where.get("line"))
                    missing.append("%senumerator %s of %s is not documented" % (
                        place, name, enum.findtext("name", "?")))
    return sorted(set(missing))


def main() -> int:
    doxygen, doxyfile, xml_dir = sys.argv[1:4]
    run = subprocess.run([doxygen, doxyfile], cwd=os.path.dirname(doxyfile) or ".")
    if run.returncode != 0:
        print("doxygen warned about the public headers (above)")
        return 1
    missing = undocumented_enumerators(xml_dir)
    for line in missing:
        print(line)
    if missing:
        print("public enumerators without a comment (above)")
        return 1
    print("API reference: no warnings, every enumerator documented")
    return 0


if __name__ == "__main__":
    sys.exit(main())

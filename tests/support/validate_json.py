"""Validates one JSON document against its schema, with Debian's
python3-jsonschema (run it with /usr/bin/python3).

    validate_json.py SCHEMA_DIR < DOCUMENT

The document's "format", "<program>.<kind>/<version>", names its schema:
SCHEMA_DIR/<kind>.json. Exits 0 when the document matches it; otherwise
says what does not match, one line each, and exits 1.
"""

import json
import os
import re
import sys

import jsonschema


def main():
    schema_dir = sys.argv[1]
    text = sys.stdin.read()
    try:
        document = json.loads(text)
    except json.JSONDecodeError as error:
        sys.exit(f"not one JSON document: {error}")
    form = document.get("format") if isinstance(document, dict) else None
    match = re.fullmatch(r"[a-z-]+\.([a-z]+)/[0-9]+", form) if isinstance(form, str) else None
    if match is None:
        sys.exit(f"no format of the form <program>.<kind>/<version>: {form!r}")
    path = os.path.join(schema_dir, match.group(1) + ".json")
    if not os.path.exists(path):
        sys.exit(f"no schema for {form}: {path} is missing")
    with open(path) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    errors = list(jsonschema.Draft202012Validator(schema).iter_errors(document))
    for error in errors:
        where = "/".join(str(p) for p in error.absolute_path) or "(the document)"
        print(f"{os.path.basename(path)}: at {where}: {error.message}")
    sys.exit(1 if errors else 0)


main()

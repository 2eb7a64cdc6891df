#!/usr/bin/env python3
"""Makes the fuzzers' seed corpora from what the tree already holds.

    tests/fuzz/make_seeds.py OUT_DIR [QUILLMAR_BUILD]

OUT_DIR/description: the example's and the end-to-end tests' descriptions
    and the TOML examples of docs/script.md.
OUT_DIR/assembler: the scripts inside those descriptions and the plain code
    examples of docs/script.md.
OUT_DIR/decoder: compressed streams of a few files of the tree, made by the
    builder given as QUILLMAR_BUILD (left empty without it).
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def save(folder, text):
    data = text.encode("utf-8") if isinstance(text, str) else text
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def descriptions():
    yield read("examples/app/setup.toml")
    fixtures = os.path.join(ROOT, "tests/e2e/fixtures")
    for folder, _, files in sorted(os.walk(fixtures)):
        for f in sorted(files):
            if f.endswith(".toml"):
                yield read(os.path.relpath(os.path.join(folder, f), ROOT))
    # Descriptions written inline in the end-to-end tests.
    e2e = os.path.join(ROOT, "tests/e2e")
    for f in sorted(os.listdir(e2e)):
        if f.endswith(".cpp"):
            for raw in re.findall(r'R"\((.*?)\)"', read("tests/e2e/" + f), re.S):
                if "script" in raw and "=" in raw:
                    yield raw
    for block in re.findall(r"```toml\n(.*?)```", read("docs/script.md"), re.S):
        yield block


def scripts(description_texts):
    for text in description_texts:
        for body in re.findall(r"'''\n?(.*?)'''", text, re.S):
            yield body
    for block in re.findall(r"```\n(.*?)```", read("docs/script.md"), re.S):
        yield block


def streams(builder, out):
    stub = b"MZ" + bytes(510)  # a stand-in stub: the stream starts at 512 + 28
    sources = ["examples/app/setup.toml", "examples/app/license.txt", "docs/script.md", "README.md"]
    with tempfile.TemporaryDirectory() as tmp:
        stub_path = os.path.join(tmp, "stub.exe")
        with open(stub_path, "wb") as f:
            f.write(stub)
        for i, source in enumerate(sources):
            image = os.path.join(tmp, "out%d.exe" % i)
            subprocess.run([builder, "--payload", os.path.join(ROOT, source), "--no-crc", "--stub", stub_path,
                            "-o", image], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(image, "rb") as f:
                save(out, f.read()[512 + 28:])


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out = sys.argv[1]
    texts = list(descriptions())
    for t in texts:
        save(os.path.join(out, "description"), t)
    for s in scripts(texts):
        save(os.path.join(out, "assembler"), s)
    os.makedirs(os.path.join(out, "decoder"), exist_ok=True)
    if len(sys.argv) == 3:
        streams(sys.argv[2], os.path.join(out, "decoder"))
    for kind in ("description", "assembler", "decoder"):
        print("%s: %d seeds" % (kind, len(os.listdir(os.path.join(out, kind)))))


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# Writes the skin archives the reader must accept, one per common writer, from the same two
# files (skin.xml and img/bar.png). Kept as files so the test needs none of the writers; run
# again to refresh them after a writer changed: tests/data/zips/make.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$(mktemp -d)"
trap 'rm -rf "${src}"' EXIT
mkdir -p "${src}/img"
printf '<Window size="1,1"><Label text="%s"/></Window>\n' "$(printf 'abc%.0s' $(seq 1 40))" >"${src}/skin.xml"
for i in $(seq 1 300); do printf 'bar %04d\n' "${i}"; done | head -c 3000 >"${src}/img/bar.png"
touch -d '2024-01-01 00:00:00 UTC' "${src}/skin.xml" "${src}/img/bar.png" "${src}/img"
cd "${src}"
rm -f "${here}"/*.zip
zip -q -X -r "${here}/zip-deflated.zip" skin.xml img
zip -q -X -0 -r "${here}/zip-stored.zip" skin.xml img
# To a pipe zip cannot seek back, so sizes and CRCs follow each entry in a data descriptor.
zip -q -X -r - skin.xml img | cat >"${here}/zip-streamed.zip"
# libarchive (cmake -E tar, bsdtar) always streams: data descriptors, deflated.
cmake -E tar cf "${here}/libarchive.zip" --format=zip skin.xml img/bar.png
python3 - "${here}" <<'PY'
import io, sys, zipfile
here = sys.argv[1]
files = [("skin.xml", open("skin.xml", "rb").read()), ("img/bar.png", open("img/bar.png", "rb").read())]
for name, method in (("python-stored.zip", zipfile.ZIP_STORED), ("python-deflated.zip", zipfile.ZIP_DEFLATED)):
    with zipfile.ZipFile(f"{here}/{name}", "w", method) as z:
        z.writestr("img/", b"")
        for n, data in files:
            z.writestr(zipfile.ZipInfo(n, (2024, 1, 1, 0, 0, 0)), data, method)

class Unseekable(io.RawIOBase):
    def __init__(self): self.out = bytearray()
    def writable(self): return True
    def write(self, b): self.out += b; return len(b)
    def seekable(self): return False
sink = Unseekable()
# Written to a stream it cannot seek: data descriptors, as a zip sent over a socket.
with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
    for n, data in files:
        info = zipfile.ZipInfo(n, (2024, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w") as f:
            f.write(data)
open(f"{here}/python-streamed.zip", "wb").write(sink.out)
PY
cp skin.xml "${here}/skin.xml.expected"
cp img/bar.png "${here}/bar.png.expected"
for z in "${here}"/*.zip; do unzip -tq "${z}" >/dev/null; done

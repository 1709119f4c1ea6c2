"""Decodes tiles with the lz4 module's block decoder, independently of the codec under test.

Usage: lz4_block_decode.py TILES OUT
TILES holds records of five u32 little-endian values x, y, w, h, n followed by n bytes of tile
data. For each record OUT receives a u32 little-endian length and the decoded bytes, or the
length 0xFFFFFFFF when the data does not decode.
"""
import struct
import sys

import lz4.block


def main(tiles_path, out_path):
    with open(tiles_path, "rb") as f:
        blob = f.read()
    out = bytearray()
    pos = 0
    while pos < len(blob):
        _x, _y, _w, _h, n = struct.unpack_from("<5I", blob, pos)
        pos += 20
        data = blob[pos:pos + n]
        pos += n
        try:
            # Without uncompressed_size the length comes from the first four bytes (LE).
            pixels = lz4.block.decompress(data)
        except lz4.block.LZ4BlockError:
            out += struct.pack("<I", 0xFFFFFFFF)
            continue
        out += struct.pack("<I", len(pixels)) + pixels
    with open(out_path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

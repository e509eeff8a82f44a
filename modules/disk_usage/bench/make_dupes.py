#!/usr/bin/env python3
"""make_dupes.py DIR [COUNT]: writes the duplicate finder's benchmark set.

COUNT files (default 1000) of 1 to 3 MiB in ten folders: a quarter are exact
copies of other files, a tenth have the length of another file and the same
bytes except the last one, the rest are unique. Two more copies lie in a
node_modules folder, which the finder leaves out by its folder rule.
"""
import os
import random
import sys

root = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
rng = random.Random(20240611)
os.makedirs(root, exist_ok=True)
copies, twins = count // 4, count // 10
uniques = count - copies - twins
written = []


def put(name, data):
    folder = os.path.join(root, "d%02d" % (len(written) % 10))
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    written.append(data)


for i in range(uniques):
    put("u%04d.bin" % i, rng.randbytes(rng.randint(1 << 20, 3 << 20)))
originals = list(written)
for i in range(copies):
    put("c%04d.bin" % i, rng.choice(originals))
for i in range(twins):
    base = bytearray(rng.choice(originals))
    base[-1] ^= 0xFF
    put("t%04d.bin" % i, bytes(base))
dev = os.path.join(root, "node_modules")
os.makedirs(dev, exist_ok=True)
for i in range(2):
    with open(os.path.join(dev, "m%d.bin" % i), "wb") as f:
        f.write(originals[0])

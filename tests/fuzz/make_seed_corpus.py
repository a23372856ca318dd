#!/usr/bin/env python3
"""Writes the fixed seed corpus of the fuzz target into tests/fuzz/corpus.

Each seed is one call in the byte layout that call_decoder.cpp describes:
valid calls under every distance kind and both switch settings, images one
short, exact and long, every count error, inputs of the wrong class or shape,
edge values, and a band count of 0 whose pixel count is too large to allocate.
The files are committed; run this only to change the seeds.
"""
import pathlib

# Indices into edge_values of call_decoder.cpp.
EDGE = {
    "0": 0, "-0": 1, "1": 2, "1.5": 3, "-1": 4, "-1.5": 5, "2^31-1": 6, "2^31": 7, "-2^31": 8,
    "-2^31-1": 9, "1e300": 10, "-1e300": 11, "nan": 12, "inf": 13, "-inf": 14, "denorm": 15,
    "-denorm": 16, "subnormal": 17, "dbl_min": 18, "dbl_max": 19, "0.5": 20, "0.99": 21, "2.7": 22,
    "1e-300": 23, "46340": 24, "46341": 25, "65536": 26, "32768": 27, "2^32": 28, "2^63": 29,
    "2^64": 30, "1e10": 31, "100": 32, "255": 33, "256": 34, "-0.5": 35, "1e-3": 36, "4": 37, "5": 38, "0.3": 39,
}

CLASS = {"double": 0, "single": 4, "int8": 5, "uint8": 6, "int16": 7, "uint16": 8, "int32": 9,
         "uint32": 10, "int64": 11, "uint64": 12, "logical": 13, "char": 14}
SCALAR, EMPTY, MATRIX, IMAGE = 0, 1, 2, 3


def value(v):
    """The byte that decodes to v: a small integer, an eighth, or an edge name."""
    if isinstance(v, str):
        return 128 + EDGE[v]
    if float(v).is_integer() and 0 <= v < 64:
        return int(v)
    eighths = float(v) * 8
    assert eighths.is_integer() and 0 <= eighths < 64, v
    return 64 + int(eighths)


def form(cls="double", layout=SCALAR, complex_=False, sparse=False):
    return CLASS[cls] | (0x10 if complex_ else 0) | (0x20 if sparse else 0) | (layout << 6)


def image_shape(offset=0, row=False):
    return {-1: 0, 0: 1, 1: 2, 5: 3}[offset] | (4 if row else 0)


def call(scalars, nlhs=4, image=(form(layout=IMAGE), image_shape()), image_values=(), forms=None):
    """A call with the image and the scalar inputs 2, 3, ...; forms overrides
    (form, shape, values) of a scalar input by its 0-based position."""
    forms = forms or {}
    inputs = [image]
    values = []
    for position, v in enumerate(scalars, start=1):
        f, shape, vals = forms.get(position, (form(), 0, [v]))
        inputs.append((f, shape))
        values += [value(x) for x in vals]
    out = [len(inputs), nlhs]
    for f, shape in inputs:
        out += [f, shape]
    return bytes(out + values + [value(x) for x in image_values])


def main():
    seeds = {}
    base = [6, 5, 3, 4, 0.5, 1, 0]  # height, width, band_count, K, m, kind, switch
    for kind in (1, 2, 3, 4):
        for switch in (0, 1):
            s = list(base)
            s[5], s[6] = kind, switch
            seeds[f"valid_kind{kind}_switch{switch}"] = call(s)
    seeds["valid_switch_1.5_kind_2.7"] = call([6, 5, 3, 4, 0.5, "2.7", "1.5"])
    seeds["image_one_short"] = call(base, image=(form(layout=IMAGE), image_shape(-1)))
    seeds["image_one_long_row"] = call(base, image=(form(layout=IMAGE), image_shape(1, row=True)))
    seeds["image_five_long"] = call(base, image=(form(layout=IMAGE), image_shape(5)))
    seeds["image_edge_values"] = call([3, 4, 2, 2, 0.5, 3, 1], image_values=[
        0, "-0", "nan", "inf", "-inf", "denorm", "subnormal", "1e300", "-1e300", "-1", 1, "1.5",
        "dbl_max", "1e-300", 0, 0, 2, 3, 4, 5, 6, 7, 8, 9])
    seeds["image_all_zero_angle"] = call([4, 4, 2, 4, "0.3", 2, 1], image_values=[0] * 32)
    seeds["image_single"] = call(base, image=(form("single", IMAGE), image_shape()))
    seeds["image_complex"] = call(base, image=(form(layout=IMAGE, complex_=True), image_shape()))
    seeds["image_sparse"] = call(base, image=(form(layout=IMAGE, sparse=True), image_shape()))
    seeds["image_int8"] = call(base, image=(form("int8", IMAGE), image_shape()))
    seeds["no_seed_k0"] = call([6, 5, 3, 0, 0.5, 1, 1])
    seeds["no_seed_k_negative"] = call([6, 5, 3, "-1", 0.5, 1, 1])
    seeds["no_seed_k_huge"] = call([6, 5, 3, "2^31-1", 0.5, 1, 1])
    seeds["one_seed_per_pixel"] = call([3, 4, 1, 48, 0.5, 1, 1])
    seeds["zero_width"] = call([6, 0, 3, 4, 0.5, 1, 1])
    seeds["bands_zero_small"] = call([25, 40, 0, 10, 0.5, 1, 1])
    seeds["bands_zero_huge_pixels"] = call(["46340", "46340", 0, 1, 0.5, 1, 1])
    seeds["bands_zero_widest"] = call([1, "2^31-1", 0, 1, 0.5, 1, 1])
    seeds["weight_edges"] = call([6, 5, 3, 4, "nan", 1, 1])
    seeds["weight_inf"] = call([6, 5, 3, 4, "-inf", 4, 1])
    seeds["height_nan"] = call(["nan", 5, 3, 4, 0.5, 1, 1])
    seeds["width_2^31"] = call([6, "2^31", 3, 4, 0.5, 1, 1])
    seeds["height_negative"] = call(["-1", 5, 3, 4, 0.5, 1, 1])
    seeds["height_minus_half"] = call(["-0.5", 5, 3, 4, 0.5, 1, 1])
    seeds["pixels_past_32_bits"] = call(["65536", "32768", 0, 1, 0.5, 1, 1])
    seeds["kind_0"] = call([6, 5, 3, 4, 0.5, 0, 1])
    seeds["kind_5"] = call([6, 5, 3, 4, 0.5, 5, 1])
    seeds["band_count_char"] = call(base, forms={3: (form("char"), 0, [3])})
    seeds["weight_complex"] = call(base, forms={5: (form(complex_=True), 0, [0.5])})
    seeds["height_empty"] = call(base, forms={1: (form(layout=EMPTY), 0, [])})
    seeds["width_uint64_matrix"] = call(base, forms={2: (form("uint64", MATRIX), 2 | (3 << 2),
                                                          [5, 1, 2, 3, 4, 5])})
    seeds["height_logical"] = call(base, forms={1: (form("logical"), 0, [1])})
    seeds["count_sparse"] = call(base, forms={4: (form(sparse=True), 0, [4])})
    for nrhs, nlhs in ((0, 0), (3, 1), (4, 4), (7, 4), (8, 0), (8, 3), (8, 5), (8, 6), (9, 4), (10, 1)):
        scalars = (base + [1, 2, 3])[: max(nrhs - 1, 0)]
        seed = call(scalars, nlhs=nlhs) if nrhs > 0 else bytes([0, nlhs])
        seeds[f"counts_nrhs{nrhs}_nlhs{nlhs}"] = seed

    folder = pathlib.Path(__file__).resolve().parent / "corpus"
    folder.mkdir(exist_ok=True)
    for old in folder.glob("*"):
        old.unlink()
    for name, data in seeds.items():
        (folder / name.replace("^", "")).write_bytes(data)


if __name__ == "__main__":
    main()

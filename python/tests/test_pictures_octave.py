"""tavlin.boundary_image gives the bits of Octave's tavlin_boundary_image on
the same cubes and labels (band indices one lower), the automatic boundary
colour included."""

import numpy as np
import pytest

import tavlin
from conftest import OCTAVE_HELPERS, SAMPLE_DATA, octave_build, read_scene_cube, run_octave, shaded_cube, write_cube_file

# After conftest's OCTAVE_HELPERS, whose read_array and load_scene it uses.
OCTAVE_PICTURES = r"""
function write_picture(folder, name, values)
  fid = fopen(fullfile(folder, [name '.rgb']), 'w');
  fwrite(fid, values, 'double');
  fclose(fid);
end
function picture_file(folder, name, cls, dims, varargin)
  cube = read_array(folder, [name '.cube'], cls, dims);
  labels = read_array(folder, [name '.labels'], 'double', dims(1:2));
  write_picture(folder, name, tavlin_boundary_image(cube, labels, varargin{:})(:));
end
function picture_scene(folder, name, path, variable, K)
  cube = load_scene(folder, name, path, variable);
  labels = tavlin_superpixels(cube, K);
  fid = fopen(fullfile(folder, [name '.labels']), 'w');
  fwrite(fid, labels(:), 'double');
  fclose(fid);
  write_picture(folder, name, tavlin_boundary_image(cube, labels)(:));
end
"""


def halves(left, right, rows=6, cols=8):
    """A 3-band cube whose left half has one RGB colour and right half
    another, stretched as they are with stretch=(0, 100), and labels whose
    boundary runs down the left half's last column."""
    cube = np.empty((rows, cols, 3))
    cube[:, :cols // 2] = left
    cube[:, cols // 2:] = right
    labels = np.where(np.arange(cols) < cols // 2, 1, 2) * np.ones((rows, 1), int)
    return cube, labels


# (boundary colour of the left half, right half, colour picked)
PALETTE_CASES = [
    ((0, 0, 1), (1, 1, 0), (1, 1, 0)),        # blue: yellow
    ((1, 0, 0), (0, 1, 1), (0, 1, 1)),        # red: cyan
    ((0, 1, 0), (1, 0, 1), (1, 0, 1)),        # green: magenta
    ((0, 0, 0), (1, 1, 1), (1, 1, 1)),        # black: white
    ((1, 1, 1), (0, 0, 0), (0, 0, 0)),        # white: black
]


def gray_tie():
    """Boundary pixels of mid grey: every palette colour lies as far, and
    the first, yellow, wins the tie."""
    cube, labels = halves((0.5, 0.5, 0.5), (0, 0, 0))
    cube[0, -1] = 1.0
    return cube, labels


def picture_cases():
    """(name, cube, labels, Python keywords, Octave options)."""
    base = shaded_cube(37, 29, 12, seed=3)
    labels = tavlin.superpixels(base, 40)
    special = base.astype(np.float32)
    special[3, 4, :] = np.nan
    special[5, 6, 1] = np.inf
    special[7, 8, 2] = -np.inf
    special[::5, ::3, 0] = -0.0
    special[1::7, ::4, 0] = 0.0
    special[0, 0, 0] = 0.0  # the first zero in column order, the stretch's low: -0.0 - low stays -0.0
    constant = base.copy()
    constant[:, :, 7] = 2.5
    empty_band = base.copy()
    empty_band[:, :, 4] = np.nan
    half = shaded_cube(12, 13, 3, seed=4)
    half[:5, 0, :] = np.nan  # 151 finite values: the 1st percentile sits at position 2.5
    cases = [
        ("default", base, labels, {}, []),
        ("explicit", base, labels, dict(bands=(0, 5, 11), stretch=(10, 90), color=(0.2, 0.4, 0.6)),
         ["Bands", [1, 6, 12], "Stretch", [10, 90], "Color", [0.2, 0.4, 0.6]]),
        ("nonfinite_signed_zeros", special, labels, dict(bands=(0, 1, 2), stretch=(0, 100)),
         ["Bands", [1, 2, 3], "Stretch", [0, 100]]),
        ("nonfinite_default", special, labels, {}, []),
        ("uint16", np.round(base * 4000).astype(np.uint16), labels, {}, []),
        ("logical", base > 0.7, labels, {}, []),
        ("constant_band", constant, labels, dict(bands=(7, 2, 3)), ["Bands", [8, 3, 4]]),
        ("all_nan_band", empty_band, labels, dict(bands=(4, 2, 3)), ["Bands", [5, 3, 4]]),
        ("one_band", base[:, :, 2].copy(), labels, {}, []),
        ("two_bands", base[:, :, :2].copy(), labels, {}, []),
        ("halves_in_default_bands", shaded_cube(20, 22, 25, seed=5), tavlin.superpixels(base, 9)[:20, :22], {},
         []),
        ("half_percentile", half, np.arange(156).reshape(12, 13) // 20, dict(stretch=(1, 99)),
         ["Stretch", [1, 99]]),
        ("no_boundary", base, np.ones(base.shape[:2]), {}, []),
        ("gray_tie", *gray_tie(), dict(bands=(0, 1, 2), stretch=(0, 100)), ["Bands", [1, 2, 3], "Stretch", [0, 100]]),
    ]
    for left, right, _ in PALETTE_CASES:
        cube, halves_labels = halves(left, right)
        cases.append((f"palette_{''.join(map(str, left))}", cube, halves_labels,
                      dict(bands=(0, 1, 2), stretch=(0, 100)), ["Bands", [1, 2, 3], "Stretch", [0, 100]]))
    return cases


def octave_option(value):
    if isinstance(value, str):
        return f"'{value}'"
    return "[" + " ".join(repr(float(v)) for v in value) + "]"


def octave_pictures(tmp_path, cases, scenes=()):
    """Octave's pictures of (name, cube, labels, _, options) cases and of
    (name, path, variable, K) scenes, in one session; scenes also give the
    cube and labels Octave used."""
    build, octave = octave_build()
    lines = ["1;", OCTAVE_HELPERS, OCTAVE_PICTURES, f"addpath('{build}');", f"folder = '{tmp_path}';"]
    for name, cube, labels, _, options in cases:
        cls, dims = write_cube_file(tmp_path, name, cube)
        (tmp_path / f"{name}.labels").write_bytes(np.asarray(labels, dtype=np.float64).tobytes(order="F"))
        pairs = "".join(f", {octave_option(v)}" for v in options)
        lines.append(f"picture_file(folder, '{name}', '{cls}', {dims}{pairs});")
    for name, path, variable, K in scenes:
        lines.append(f"picture_scene(folder, '{name}', '{path}', '{variable}', {K});")
    run_octave(octave, tmp_path / "pictures.m", lines)
    results = {}
    for name, cube, *_ in cases:
        results[name] = dict(rgb=read_rgb(tmp_path, name, cube.shape[:2]))
    for name, *_ in scenes:
        cube = read_scene_cube(tmp_path, name)
        labels = np.frombuffer((tmp_path / f"{name}.labels").read_bytes()).reshape(cube.shape[:2], order="F")
        results[name] = dict(cube=cube, labels=labels, rgb=read_rgb(tmp_path, name, cube.shape[:2]))
    return results


def read_rgb(folder, name, size):
    return np.frombuffer((folder / f"{name}.rgb").read_bytes()).reshape((*size, 3), order="F")


def test_pictures_match_octave(tmp_path):
    cases = picture_cases()
    results = octave_pictures(tmp_path, cases)
    for name, cube, labels, keywords, _ in cases:
        rgb = tavlin.boundary_image(cube, labels, **keywords)
        assert rgb.dtype == np.float64 and rgb.shape == (*cube.shape[:2], 3)
        assert rgb.tobytes() == np.ascontiguousarray(results[name]["rgb"]).tobytes(), name
    # The signed zeros reached the output, so their bits were compared too.
    _, cube, labels, keywords, _ = next(case for case in cases if case[0] == "nonfinite_signed_zeros")
    signed = tavlin.boundary_image(cube, labels, **keywords)
    assert np.signbit(signed[signed == 0]).any()


def test_salinas_picture_matches_octave_and_avoids_magenta(tmp_path):
    if not SAMPLE_DATA.is_dir():
        pytest.skip(f"sample scenes not found at {SAMPLE_DATA}")
    scene = ("salinas", str(SAMPLE_DATA / "SalinasA_corrected.mat"), "salinasA_corrected", 100)
    result = octave_pictures(tmp_path, [], [scene])["salinas"]
    labels = tavlin.superpixels(result["cube"], 100)
    assert np.array_equal(labels, result["labels"])
    rgb = tavlin.boundary_image(result["cube"], labels)
    assert rgb.tobytes() == np.ascontiguousarray(result["rgb"]).tobytes()
    plain = tavlin.boundary_image(result["cube"], np.ones(labels.shape))
    red, green, blue = plain.transpose(2, 0, 1)
    assert ((red > green) & (blue > green)).mean() > 0.7  # the composite is mostly magenta
    painted = np.any(rgb != plain, axis=2)
    colours = {tuple(c) for c in rgb[painted]}
    assert len(colours) == 1 and colours != {(1.0, 0.0, 1.0)}

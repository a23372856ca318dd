"""The command's quick look: its size (a whole enlargement to at least the
size asked for, a larger scene reduced to it), boundaries two pixels wide at
the picture's scale wherever the picture's labels change, the colours of
the scene's pixels in square blocks or averaged over the pixels a picture
pixel covers, and --quicklook-size with its refusals."""

import os

import numpy as np
import pytest

from tavlin import _cli
from tavlin._quicklook import nearest, picture_size, quicklook_picture, wide_boundaries

BLOCK_LABELS = np.repeat(np.repeat(np.arange(1, 5).reshape(2, 2), 20, axis=0), 25, axis=1)  # 40 x 50


def gradient_cube(rows, cols, bands=3):
    """A cube whose every pixel differs: the quick look's stretch keeps
    neighbouring pixels apart."""
    r = np.arange(rows, dtype=np.float64)[:, None, None]
    c = np.arange(cols, dtype=np.float64)[None, :, None]
    b = np.arange(bands, dtype=np.float64)[None, None, :]
    return (r * cols + c) * (1.0 + b) + 1.0


@pytest.mark.parametrize("rows, cols, size, expected", [
    (100, 100, 512, (600, 600)),     # the report's 100 x 100 scene: 6 times
    (40, 50, 512, (440, 550)),       # the long side is cols
    (512, 300, 512, (512, 300)),     # already the size: as it is
    (513, 20, 512, (512, 20)),       # one pixel too large: reduced
    (2000, 1000, 512, (512, 256)),
    (1000, 3, 512, (512, 2)),        # 1.536 rounds up
    (5000, 1, 512, (512, 1)),        # never below one pixel
    (95, 95, 1024, (1045, 1045)),
    (1, 1, 64, (64, 64)),
])
def test_picture_size_is_a_whole_enlargement_to_at_least_the_size_else_the_size(rows, cols, size, expected):
    assert picture_size(rows, cols, size) == expected


def test_nearest_takes_the_pixel_under_each_centre():
    assert nearest(3, 9).tolist() == [0, 0, 0, 1, 1, 1, 2, 2, 2]
    assert nearest(10, 4).tolist() == [1, 3, 6, 8]
    assert nearest(7, 7).tolist() == list(range(7))


def test_boundaries_are_a_pixel_on_each_side_of_a_label_change():
    labels = np.array([[1, 1, 1, 2, 2, 2],
                       [1, 1, 1, 2, 2, 2],
                       [3, 3, 3, 3, 3, 3],
                       [3, 3, 3, 3, 3, 3]])
    expected = np.array([[0, 0, 1, 1, 0, 0],
                         [1, 1, 1, 1, 1, 1],
                         [1, 1, 1, 1, 1, 1],
                         [0, 0, 0, 0, 0, 0]], dtype=bool)
    np.testing.assert_array_equal(wide_boundaries(labels), expected)
    assert not wide_boundaries(np.full((3, 4), 7)).any()


def boundary_mask(picture):
    """The picture's pixels in the boundary colour: the colour of the
    pixel at the boundary's known place."""
    return np.all(picture == picture[0, 274], axis=2)


def test_an_enlarged_scene_shows_square_blocks_and_two_pixel_boundaries():
    cube = gradient_cube(40, 50)
    picture = quicklook_picture(cube, BLOCK_LABELS, (0, 1, 2), 512)
    assert picture.shape == (440, 550, 3) and picture.dtype == np.uint8
    edge = boundary_mask(picture)
    # The blocks meet between scene cols 24 and 25 (picture cols 274 and
    # 275) and rows 19 and 20 (picture rows 219 and 220): two pixels each.
    expected = np.zeros((440, 550), dtype=bool)
    expected[:, 274:276] = True
    expected[219:221, :] = True
    np.testing.assert_array_equal(edge, expected)
    # Away from the boundaries, each scene pixel is an 11 x 11 block of one colour.
    blocks = picture.reshape(40, 11, 50, 11, 3)
    inner = blocks[:18, :, :23]
    assert np.all(inner == inner[:, :1, :, :1])
    # ... in the scene's order: its values rise along each row and down the cols.
    red = inner[:, 0, :, 0, 0].astype(np.int64)
    assert np.all(np.diff(red, axis=1) >= 0) and np.all(np.diff(red, axis=0) >= 0) and red[-1, -1] > red[0, 0]


def test_a_reduced_scene_keeps_every_boundary_two_pixels_wide():
    # 100 x 100 superpixels in a 1200 x 1600 scene: a picture of 384 x 512
    # where each is 32 pixels across.
    rows, cols = 1200, 1600
    labels = (np.arange(rows)[:, None] // 100) * 16 + np.arange(cols)[None, :] // 100 + 1
    picture = quicklook_picture(gradient_cube(rows, cols), labels, (2, 1, 0), 512)
    assert picture.shape == (384, 512, 3)
    # Each line between two of them lies on the picture pixels 32 k - 1 and 32 k.
    expected = np.zeros((384, 512), dtype=bool)
    expected[:, [c for k in range(1, 16) for c in (32 * k - 1, 32 * k)]] = True
    expected[[r for k in range(1, 12) for r in (32 * k - 1, 32 * k)], :] = True
    np.testing.assert_array_equal(np.all(picture == picture[0, 31], axis=2), expected)


def test_a_reduced_scene_averages_the_pixels_each_picture_pixel_covers():
    # A checkerboard under a ramp: the pixels under the picture pixels'
    # centres (odd rows and cols) are all 0, but the 2 x 2 blocks they cover
    # average half the ramp, which rises from left to right.
    rows = cols = 1024
    r, c = np.mgrid[:rows, :cols]
    plane = ((r + c) % 2) * (1.0 + c)
    labels = np.ones((rows, cols), dtype=np.int64)
    labels[:, :8] = 0  # outside: black, and left out of the blocks beside it
    picture = quicklook_picture(np.repeat(plane[:, :, None], 3, axis=2), labels, (0, 1, 2), 512)
    assert picture.shape == (512, 512, 3)
    red = picture[10, 6:, 0].astype(np.int64)
    assert np.all(picture[:, :3] == 0)
    assert np.all(np.diff(red) >= 0) and red[-1] - red[0] > 200
    # A pixel outside, holding a fill value, in the block of picture pixel
    # (10, 10), away from any boundary: the block's mean is that of its
    # three pixels inside, as dark as its neighbours'.
    plane[20, 20] = 1e9
    labels[20, 20] = 0
    filled = quicklook_picture(np.repeat(plane[:, :, None], 3, axis=2), labels, (0, 1, 2), 512)
    assert filled[10, 10, 0] <= picture[10, 11, 0] + 3 and filled[10, 10, 0] < 20


def test_outside_is_black_and_its_outline_drawn():
    labels = BLOCK_LABELS.copy()
    labels[:, :10] = 0
    picture = quicklook_picture(gradient_cube(40, 50), labels, (0, 1, 2), 512)
    edge = boundary_mask(picture)
    assert np.all(picture[:, :109] == 0)  # scene cols 0 to 9, less the outline's pixel
    assert edge[:, 109:111].all()


@pytest.fixture
def scene(tmp_path):
    rasterio = pytest.importorskip("rasterio", reason="the tavlin command needs rasterio (Debian: python3-rasterio)")
    path = tmp_path / "strip.tif"
    cube = gradient_cube(30, 80, 5).astype(np.float32)
    with rasterio.open(path, "w", driver="GTiff", width=80, height=30, count=5, dtype="float32", crs="EPSG:32633",
                       transform=rasterio.transform.from_origin(500000.0, 4000000.0, 30.0, 30.0)) as dataset:
        dataset.write(cube.transpose(2, 0, 1))
    return str(path)


def quicklook_shape(folder):
    import rasterio
    with rasterio.open(os.path.join(folder, "strip_quicklook.png")) as image:
        return image.shape


@pytest.mark.parametrize("options, expected", [
    (("--quicklook",), (210, 560)),
    (("--quicklook-size", "1000"), (390, 1040)),             # implies --quicklook
    (("--quicklook", "--quicklook-size", "64"), (24, 64)),   # reduced
])
def test_the_command_writes_the_quick_look_at_its_size(scene, tmp_path, options, expected):
    out = tmp_path / "out"
    assert _cli.main(["segment", scene, "-n", "12", "--out", str(out), *options]) == 0
    assert quicklook_shape(out) == expected


@pytest.mark.parametrize("value, why", [("0", "from 64 to 8192"), ("63", "from 64 to 8192"),
                                        ("8193", "from 64 to 8192"), ("-512", "from 64 to 8192"),
                                        ("512.5", "is no whole number"), ("big", "is no whole number")])
def test_nonsense_sizes_are_refused_before_anything_is_read(scene, tmp_path, capsys, value, why):
    with pytest.raises(SystemExit) as stop:
        _cli.main(["segment", scene, "-n", "12", "--out", str(tmp_path / "out"), "--quicklook-size", value])
    assert stop.value.code == 2
    error = capsys.readouterr().err
    assert "--quicklook-size" in error and why in error
    assert not (tmp_path / "out").exists()

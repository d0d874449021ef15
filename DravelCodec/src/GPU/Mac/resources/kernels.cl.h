// OpenCL C kernels of the capture library, loaded and built at run time.
//
// Images are 2D, channel order RGBA, unsigned 8-bit channels, holding BGRA (or BGRX) pixels:
// .x = B, .y = G, .z = R; the fourth byte (.w) is never compared. Tiles are 64 x 64 pixels,
// numbered row-major; results of a tile grid are one uint per tile.

#define QV_TILE_SHIFT 6
#define QV_TILE_SIZE 64

__constant sampler_t qvPixelSampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

// 1 when the colour bytes of the pixel at p differ between the images.
inline uint qvChanged(__read_only image2d_t a, __read_only image2d_t b, int2 p) {
    const uint4 d = read_imageui(a, qvPixelSampler, p) ^ read_imageui(b, qvPixelSampler, p);
    return (d.x | d.y | d.z) != 0 ? 1u : 0u;
}

// |dB| + |dG| + |dR| at p (at most 765).
inline uint qvDistance(__read_only image2d_t a, __read_only image2d_t b, int2 p) {
    const uint4 d = abs_diff(convert_int4(read_imageui(a, qvPixelSampler, p)),
                            convert_int4(read_imageui(b, qvPixelSampler, p)));
    return d.x + d.y + d.z;
}

// The size both images share: nothing outside it is read or counted.
inline int2 qvCommonSize(__read_only image2d_t a, __read_only image2d_t b) {
    return (int2)(min(get_image_width(a), get_image_width(b)), min(get_image_height(a), get_image_height(b)));
}

// Changed pixels per tile, over a grid of half the width by half the height: each work item
// takes the 2 x 2 quad at twice its coordinates (one tile, one atomic add); the last item of a
// row or column also takes the pixel column or row that halving left over, so every pixel is
// compared. results has one word per tile of the common size and starts at 0.
__kernel void differenceKernelv3PixelSkipMosaic(__read_only image2d_t current, __read_only image2d_t previous,
                                                __global uint* results) {
    const int2 size = qvCommonSize(current, previous);
    const int tilesX = (size.x + QV_TILE_SIZE - 1) >> QV_TILE_SHIFT;
    const int gx = (int)get_global_id(0), gy = (int)get_global_id(1);
    const int x0 = gx * 2, y0 = gy * 2;
    if (x0 >= size.x || y0 >= size.y) return;
    const int x1 = gx == (int)get_global_size(0) - 1 ? size.x : min(x0 + 2, size.x);
    const int y1 = gy == (int)get_global_size(1) - 1 ? size.y : min(y0 + 2, size.y);

    uint quad = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const uint changed = qvChanged(current, previous, (int2)(x, y));
            if (x < x0 + 2 && y < y0 + 2)
                quad += changed;
            else if (changed)
                atomic_inc(&results[(y >> QV_TILE_SHIFT) * tilesX + (x >> QV_TILE_SHIFT)]);
        }
    }
    if (quad) atomic_add(&results[(y0 >> QV_TILE_SHIFT) * tilesX + (x0 >> QV_TILE_SHIFT)], quad);
}

// Per-pixel distance, one work item per pixel, written tile by tile: the 4096 values of a tile
// are contiguous (row-major inside the tile), tiles row-major over the images' tile grid.
__kernel void difference(__read_only image2d_t current, __read_only image2d_t previous, __global uint* output) {
    const int2 size = qvCommonSize(current, previous);
    const int x = (int)get_global_id(0), y = (int)get_global_id(1);
    if (x >= size.x || y >= size.y) return;
    const int tilesX = (size.x + QV_TILE_SIZE - 1) >> QV_TILE_SHIFT;
    const int tile = (y >> QV_TILE_SHIFT) * tilesX + (x >> QV_TILE_SHIFT);
    const int index = (tile << (2 * QV_TILE_SHIFT)) + ((y & (QV_TILE_SIZE - 1)) << QV_TILE_SHIFT) + (x & (QV_TILE_SIZE - 1));
    output[index] = qvDistance(current, previous, (int2)(x, y));
}

// One partial sum per work group: each item adds four values, the group (a power of two in
// size) adds its items in local memory.
__kernel void reduction(__global const uint4* values, __local uint* scratch, __global uint* partial) {
    const uint lid = get_local_id(0);
    const uint4 v = values[get_global_id(0)];
    scratch[lid] = v.x + v.y + v.z + v.w;
    barrier(CLK_LOCAL_MEM_FENCE);
    for (uint stride = get_local_size(0) / 2; stride > 0; stride >>= 1) {
        if (lid < stride) scratch[lid] += scratch[lid + stride];
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    if (lid == 0) partial[get_group_id(0)] = scratch[0];
}

// Distance summed per tile in one pass: one group of 1 x 64 items per tile, one item per pixel
// row of the tile; output[group row * groups per row + group column].
__kernel void diff_reduce2(__read_only image2d_t current, __read_only image2d_t previous, __local uint* scratch,
                           __global uint* output) {
    const int2 size = qvCommonSize(current, previous);
    const int tx = (int)get_global_id(0), y = (int)get_global_id(1);
    const uint lid = get_local_id(1);
    uint sum = 0;
    if (y < size.y) {
        const int x0 = tx << QV_TILE_SHIFT;
        const int x1 = min(x0 + QV_TILE_SIZE, size.x);
        for (int x = x0; x < x1; ++x) sum += qvDistance(current, previous, (int2)(x, y));
    }
    scratch[lid] = sum;
    barrier(CLK_LOCAL_MEM_FENCE);
    for (uint stride = QV_TILE_SIZE / 2; stride > 0; stride >>= 1) {
        if (lid < stride) scratch[lid] += scratch[lid + stride];
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    if (lid == 0) output[get_group_id(1) * get_num_groups(0) + get_group_id(0)] = scratch[0];
}

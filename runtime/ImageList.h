// The catalogue's item images: 14 x 14 pixel images, each with a mask made from its bitmap's transparent
// colour, and their BMP file images for the catalogue file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

class TImageList {
public:
    static constexpr int kWidth = 14;
    static constexpr int kHeight = 14;
    // Pixels under the mask are drawn in this colour when an image is written out.
    static constexpr COLORREF kBackground = RGB(255, 255, 255);

    // Adds the bitmap's top-left 14 x 14 area as one image. The transparent colour is the bitmap's
    // bottom-left pixel; pixels of that colour, and the area a smaller bitmap does not cover, are masked.
    // Returns the new image's index, -1 when the bitmap is empty or cannot be read.
    int AddMasked(HBITMAP bitmap);
    int Count() const { return static_cast<int>(m_images.size()); }
    // A complete BMP file image (file header, info header, 24-bit pixels) of the image drawn over the
    // background. Empty for an index outside the list.
    std::vector<uint8_t> GetBitmapFile(int index) const;

private:
    struct TImage {
        COLORREF Pixels[kWidth * kHeight]; // row 0 at the top
        bool Masked[kWidth * kHeight];
    };
    std::vector<TImage> m_images;
};

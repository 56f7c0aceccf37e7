#include "runtime/ImageList.h"

#include <cstring>

namespace {

// Top-down 32-bit copy of a bitmap's pixels, or empty when it cannot be read.
std::vector<uint32_t> ReadPixels(HBITMAP bitmap, int& width, int& height)
{
    BITMAP info{};
    if (!bitmap || !GetObjectA(bitmap, sizeof(info), &info) || info.bmWidth <= 0 || info.bmHeight <= 0)
        return {};
    width = info.bmWidth;
    height = info.bmHeight;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return {};
    int lines = GetDIBits(dc, bitmap, 0, height, pixels.data(), &bi, DIB_RGB_COLORS);
    DeleteDC(dc);
    if (lines != height)
        return {};
    return pixels;
}

void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v)
{
    std::memcpy(&out[at], &v, 2);
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    std::memcpy(&out[at], &v, 4);
}

} // namespace

int TImageList::AddMasked(HBITMAP bitmap)
{
    int width = 0, height = 0;
    std::vector<uint32_t> pixels = ReadPixels(bitmap, width, height);
    if (pixels.empty())
        return -1;
    const uint32_t transparent = pixels[static_cast<size_t>(height - 1) * width] & 0xFFFFFF;
    TImage image;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int i = y * kWidth + x;
            const bool inside = x < width && y < height;
            const uint32_t bgr = inside ? pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF : 0;
            image.Masked[i] = !inside || bgr == transparent;
            // DIB pixels are 0x00RRGGBB; COLORREF is 0x00BBGGRR.
            image.Pixels[i] = RGB((bgr >> 16) & 0xFF, (bgr >> 8) & 0xFF, bgr & 0xFF);
        }
    m_images.push_back(image);
    return Count() - 1;
}

std::vector<uint8_t> TImageList::GetBitmapFile(int index) const
{
    if (index < 0 || index >= Count())
        return {};
    const TImage& image = m_images[index];
    constexpr size_t kHeaders = 14 + 40;
    constexpr size_t kStride = (kWidth * 3 + 3) & ~size_t(3);
    constexpr size_t kSize = kHeaders + kStride * kHeight;
    std::vector<uint8_t> out(kSize, 0);
    // BITMAPFILEHEADER
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, kSize);
    Put32(out, 10, kHeaders);
    // BITMAPINFOHEADER: bottom-up rows, 24 bits, no compression
    Put32(out, 14, 40);
    Put32(out, 18, kWidth);
    Put32(out, 22, kHeight);
    Put16(out, 26, 1);
    Put16(out, 28, 24);
    Put32(out, 34, kStride * kHeight);
    Put32(out, 38, 2835); // 72 dpi
    Put32(out, 42, 2835);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = &out[kHeaders + kStride * (kHeight - 1 - y)];
        for (int x = 0; x < kWidth; ++x) {
            const int i = y * kWidth + x;
            const COLORREF c = image.Masked[i] ? kBackground : image.Pixels[i];
            row[x * 3 + 0] = GetBValue(c);
            row[x * 3 + 1] = GetGValue(c);
            row[x * 3 + 2] = GetRValue(c);
        }
    }
    return out;
}

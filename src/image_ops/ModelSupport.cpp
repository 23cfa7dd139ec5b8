/*
 * Gives the model its index buffer on first use and copies such a buffer into a bitmap. Painting
 * code calls prepareIndexBuffer before it draws and writeIndexBuffer once it is done.
 */
#include "image_ops/ModelSupport.h"

#include <cstring>

#include "image/OutLineManipulator.h"
#include "image_ops/OpsMemory.h"

namespace limn::ops {

bool prepareIndexBuffer(OutLineManipulator& model) {
    if (model.m_indexBuf) return true;
    if (model.m_indexBufSize <= 0) return false;
    model.m_indexBuf = static_cast<BYTE*>(zeroAlloc(size_t(model.m_indexBufSize), 1));
    if (model.m_indexBuf) return true;
    model.MessageCannotAllocate();
    return false;
}

void writeIndexBuffer(HDC dc, HBITMAP bitmap, const BITMAPINFO* bmi, const BYTE* buf,
                      int32_t bufBytes) {
    if (!bitmap || !bmi || !buf) return;
    BITMAP desc{};
    if (GetObjectA(bitmap, sizeof desc, &desc) == 0) return;
    // Compared in 64 bits, so a large bitmap cannot wrap round and pass.
    if (int64_t(desc.bmWidth) * desc.bmHeight > bufBytes) return;
    CBuffer<BYTE> header = allocBuffer<BYTE>(LIMN_BITMAPINFO_BLOCK);
    if (!header) return;
    // The header fields are changed in a copy, which leaves the caller's block as it was and keeps
    // its colour table.
    std::memcpy(header.get(), bmi, LIMN_BITMAPINFO_BLOCK);
    auto* info = reinterpret_cast<BITMAPINFO*>(header.get());
    info->bmiHeader.biSize = 40;
    info->bmiHeader.biWidth = desc.bmWidth;
    info->bmiHeader.biBitCount = 8;
    info->bmiHeader.biCompression = BI_RGB;
    SetDIBits(dc, bitmap, 0, UINT(desc.bmHeight), buf, info, DIB_RGB_COLORS);
}

}  // namespace limn::ops

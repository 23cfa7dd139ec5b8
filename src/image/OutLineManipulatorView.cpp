// The view constructor of the image model: 8-bit read through the view's client device
// context, an own 32-bit copy of the pixels and the colour-restitution record.
#include <cstdlib>
#include <new>

#include "image/OutLineManipulator.h"

OutLineManipulator::OutLineManipulator(CView* view, HBITMAP bitmap, unsigned long tolerance,
                                       int minLength, int mode)
    : m_hBitmap(bitmap), m_mode(mode), m_tolerance(uint32_t(tolerance)), m_ownsPixels(true) {
    m_pClientDC = new (std::nothrow) CClientDC(view);
    m_hdc = m_pClientDC ? m_pClientDC->GetSafeHdc() : nullptr;
    if (!readIndexedBitmap()) return;
    if (m_width < 3 || m_height < 3) return;
    m_pixels = static_cast<RGBQUAD*>(std::calloc(size_t(m_size), sizeof(RGBQUAD)));
    if (!m_pixels) {
        MessageCannotAllocate();
        return;
    }
    const DWORD n = m_bmi->bmiHeader.biSizeImage;
    for (DWORD i = 0; i < n; ++i) {
        const RGBQUAD& c = m_palette[m_indexBuf[i]];
        m_pixels[i] = RGBQUAD{c.rgbBlue, c.rgbGreen, c.rgbRed, 0};
    }
    m_minLength = minLength;
    m_restorer = createRestorer(m_width, m_height);
    if (m_restorer) m_restorerRelease = &OutLineManipulator::releaseRestorer;
}

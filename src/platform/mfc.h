// Stand-ins for the few application-framework classes the library uses: CObject as the base of
// the tracer, CPoint, a view with its client device context, and the message box.
#pragma once

#include <memory>

#include "limn/platform.h"

class CArchive {};
class CDumpContext {};
struct CRuntimeClass {
    const char* className;
};

// Base class with the framework's virtual operations; all of them do nothing here.
class CObject {
public:
    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;
    virtual void Serialize(CArchive&) {}
    virtual void AssertValid() const {}
    virtual void Dump(CDumpContext&) const {}
};

class CPoint : public POINT {
public:
    CPoint() : POINT{0, 0} {}
    CPoint(int px, int py) : POINT{px, py} {}
    CPoint(POINT p) : POINT(p) {}
    bool operator==(const CPoint& o) const { return x == o.x && y == o.y; }
};

// A view owns the bitmap it shows; its client device context is what transfers go through.
class CView {
public:
    CView() = default;
    virtual ~CView() = default;
};

class CClientDC {
public:
    explicit CClientDC(CView* view);
    virtual ~CClientDC();
    CClientDC(const CClientDC&) = delete;
    CClientDC& operator=(const CClientDC&) = delete;
    operator HDC() const { return m_hDC; }
    HDC GetSafeHdc() const { return m_hDC; }
    HDC m_hDC = nullptr;
};

enum { MB_OK = 0 };
// Shows |text| through the installed message handler (standard error by default).
int AfxMessageBox(const char* text, unsigned type = MB_OK, unsigned helpId = 0);

/*
 * Ties a device context's lifetime to its CClientDC and sends message text to one process-wide
 * handler, or to standard error while none is set.
 */
#include "platform/mfc.h"

#include <cstdio>

namespace {
limn_message_handler g_handler = nullptr;
const CRuntimeClass kObjectClass{"CObject"};
}  // namespace

extern "C" void limn_set_message_handler(limn_message_handler handler) { g_handler = handler; }

const CRuntimeClass* CObject::GetRuntimeClass() const { return &kObjectClass; }

CClientDC::CClientDC(CView*) : m_hDC(limn_create_dc()) {}
CClientDC::~CClientDC() { limn_delete_dc(m_hDC); }

int AfxMessageBox(const char* text, unsigned, unsigned) {
    if (g_handler) {
        g_handler(text);
    } else {
        // Passing null to %s is undefined, so null text prints as empty.
        std::fprintf(stderr, "limn: %s\n", text ? text : "");
    }
    return 1;
}

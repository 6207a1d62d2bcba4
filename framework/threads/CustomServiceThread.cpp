#include "framework/threads/CustomServiceThread.h"

namespace vexa {

std::int32_t TVEXA_CustomServiceThread::QueryInterface(const TGUID& iid, void** obj) {
    if (iid == IID_IInterface) {
        if (obj) *obj = this;
        _AddRef();
        return S_OK;
    }
    if (obj) *obj = nullptr;
    return E_NOINTERFACE;
}

std::int32_t TVEXA_CustomServiceThread::_AddRef() { return ++FRefCount; }

std::int32_t TVEXA_CustomServiceThread::_Release() { return --FRefCount; }

}  // namespace vexa

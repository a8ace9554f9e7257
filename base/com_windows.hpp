#pragma once
// The calling thread's COM apartment for the life of a scope.
#include <windows.h>
#include <objbase.h>

#include <string>

#include "base/handle_windows.hpp"

namespace vt {

// Joins the calling thread to a single-threaded apartment (CoInitializeEx with
// COINIT_APARTMENTTHREADED and `flags`) and leaves it again at the end of the scope, exactly
// when the join counted: S_OK, or S_FALSE for a thread already in such an apartment (one more
// reference). A thread already in the multithreaded apartment (RPC_E_CHANGED_MODE) keeps it
// and nothing is undone; COM works there too, as that apartment's. Every COM object made in
// the scope must be released before the guard ends.
class comApartment {
public:
    explicit comApartment(DWORD flags = COINIT_DISABLE_OLE1DDE) noexcept
        : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | flags)) {}
    ~comApartment() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    comApartment(const comApartment&) = delete;
    comApartment& operator=(const comApartment&) = delete;

    // CoInitializeEx's result.
    [[nodiscard]] HRESULT result() const noexcept { return hr_; }

private:
    HRESULT hr_;
};

// A string the callee allocated with CoTaskMemAlloc, freed with CoTaskMemFree.
class coString : public uniqueOwner<LPWSTR, CoTaskMemFree> {
public:
    [[nodiscard]] std::wstring str() const { return get() ? std::wstring(get()) : std::wstring(); }
};

}  // namespace vt

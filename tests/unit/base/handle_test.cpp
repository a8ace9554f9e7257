// The handle owner and the COM apartment guard: each close runs exactly once, what each kind of
// close function returns is read right, and an apartment is left exactly when it was joined.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "base/com_windows.hpp"
#include "base/handle_windows.hpp"

namespace vt {
namespace {

// Close functions of each result type, counting their calls; `fail` makes the next ones fail.
int closes = 0;
bool failClose = false;
BOOL boolClose(HANDLE) { return ++closes, failClose ? FALSE : TRUE; }
LONG statusClose(HANDLE) { return ++closes, failClose ? ERROR_INVALID_HANDLE : ERROR_SUCCESS; }
HLOCAL pointerClose(HANDLE h) { return ++closes, failClose ? h : nullptr; }
void voidClose(HANDLE) { ++closes; }

HANDLE fakeHandle(int n) { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(n * 8)); }

template <class Owner>
void checkOwner(bool failable) {
    closes = 0;
    failClose = false;
    {
        // The creating APIs' two failure values hold nothing and close nothing.
        EXPECT_FALSE(Owner(nullptr));
        EXPECT_FALSE(Owner(INVALID_HANDLE_VALUE));
        Owner a(fakeHandle(1));
        Owner b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), fakeHandle(1));
        Owner c(fakeHandle(2));
        c = std::move(b);  // closes 2, takes 1
        EXPECT_EQ(closes, 1);
        EXPECT_EQ(c.get(), fakeHandle(1));
        Owner d(fakeHandle(3));
        EXPECT_EQ(d.release(), fakeHandle(3));  // given up: never closed
        EXPECT_TRUE(c.reset(fakeHandle(4)));    // closes 1
        EXPECT_EQ(closes, 2);
        HANDLE* slot = c.put();  // closes 4, leaves an empty slot
        EXPECT_EQ(closes, 3);
        EXPECT_EQ(*slot, nullptr);
        *slot = fakeHandle(5);
        EXPECT_TRUE(c);
        EXPECT_TRUE(Owner().reset());  // nothing held: nothing to fail
    }                                  // closes 5
    EXPECT_EQ(closes, 4);
    failClose = true;
    Owner e(fakeHandle(6));
    EXPECT_EQ(e.reset(), !failable);
    EXPECT_EQ(closes, 5);
    EXPECT_FALSE(e);
    failClose = false;
}

TEST(HandleOwner, ClosesEachHandleOnceAndReadsEveryKindOfResult) {
    {
        SCOPED_TRACE("BOOL");
        checkOwner<uniqueOwner<HANDLE, boolClose>>(true);
    }
    {
        SCOPED_TRACE("LONG");
        checkOwner<uniqueOwner<HANDLE, statusClose>>(true);
    }
    {
        SCOPED_TRACE("puntero");
        checkOwner<uniqueOwner<HANDLE, pointerClose>>(true);
    }
    {
        SCOPED_TRACE("nada");
        checkOwner<uniqueOwner<HANDLE, voidClose>>(false);
    }
}

TEST(HandleOwner, OwnsRealHandlesOfTheSystem) {
    // A kernel object is closed when its owner goes, and kept when the owner gave it up.
    HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(raw);
    DWORD flags = 0;
    { const uniqueHandle ev(raw); }
    EXPECT_FALSE(GetHandleInformation(raw, &flags));
    uniqueHandle kept(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    raw = kept.release();
    EXPECT_TRUE(GetHandleInformation(raw, &flags));
    EXPECT_TRUE(uniqueHandle(raw).reset());

    // A key filled in through the out parameter; a search that found nothing holds nothing.
    uniqueRegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.put()), ERROR_SUCCESS);
    EXPECT_TRUE(key);
    EXPECT_TRUE(key.reset());
    WIN32_FIND_DATAW fd{};
    EXPECT_FALSE(uniqueFind(FindFirstFileW(L"C:\\no-existe-vt\\*", &fd)));
    EXPECT_TRUE(uniqueLocal(LocalAlloc(LMEM_FIXED, 16)).reset());
}

// How the calling thread stands in COM after a guard: its own CoInitializeEx's answer.
HRESULT joinMultithreaded() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(hr)) CoUninitialize();
    return hr;
}

TEST(ComApartment, LeavesExactlyTheApartmentItJoined) {
    struct outcome {
        HRESULT outer = E_FAIL, inner = E_FAIL, after = E_FAIL;
    };
    // A fresh thread: joined, then joined again by a nested guard; both undone at the end,
    // so the thread can then enter the multithreaded apartment.
    outcome fresh;
    std::thread([&] {
        {
            const comApartment outer;
            const comApartment inner;
            fresh.outer = outer.result();
            fresh.inner = inner.result();
        }
        fresh.after = joinMultithreaded();
    }).join();
    EXPECT_EQ(fresh.outer, S_OK);
    EXPECT_EQ(fresh.inner, S_FALSE);
    EXPECT_EQ(fresh.after, S_OK);

    // A thread in the multithreaded apartment keeps it: the guard undoes nothing.
    outcome mta;
    std::thread([&] {
        mta.outer = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            const comApartment guard;
            mta.inner = guard.result();
        }
        mta.after = joinMultithreaded();
        CoUninitialize();
    }).join();
    EXPECT_EQ(mta.outer, S_OK);
    EXPECT_EQ(mta.inner, RPC_E_CHANGED_MODE);
    EXPECT_EQ(mta.after, S_FALSE);
}

}  // namespace
}  // namespace vt

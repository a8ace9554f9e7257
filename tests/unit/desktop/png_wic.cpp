/*
 * Decodes a PNG held in memory into straight RGBA pixels through the Windows Imaging Component.
 * decodePNG runs a chain of HRESULT steps in which a failure skips the steps after it and is
 * reported at the next check. Each call sets up COM and the imaging factory for itself and keeps
 * nothing afterwards.
 */
#include "rgba.hpp"

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cstring>
#include <utility>

#include "base/text.hpp"

namespace vt {
namespace {

using Microsoft::WRL::ComPtr;

error hrError(const char* what, HRESULT hr) {
    return error::make(strf("%s: HRESULT 0x%08lx", what, static_cast<unsigned long>(hr)));
}

// COM for the calling thread while the object lives. A thread that already joined another
// apartment (RPC_E_CHANGED_MODE) keeps it; WIC works in either.
class comScope {
public:
    comScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~comScope() {
        // S_FALSE, given when the thread had already joined this apartment, counts as success and
        // needs its own CoUninitialize. A failed call must not be balanced.
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    comScope(const comScope&) = delete;
    comScope& operator=(const comScope&) = delete;

private:
    HRESULT hr_;
};

result<ComPtr<IWICImagingFactory>> factory() {
    ComPtr<IWICImagingFactory> f;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&f));
    if (FAILED(hr)) return fail(hrError("WIC no disponible", hr));
    return f;
}

}  // namespace

result<rgbaImage> decodePNG(std::span<const std::uint8_t> png) {
    // The limit is 64 * 1,048,576 = 67,108,864 bytes, so the size fits the DWORD it is cast to
    // below.
    if (png.empty() || png.size() > 64u << 20) return fail("PNG vacío o demasiado grande");
    // Declared ahead of the COM pointers so that it is destroyed after them: their Release calls
    // must come before CoUninitialize.
    comScope com;
    auto f = factory();
    if (!f) return fail(f.error());
    ComPtr<IWICStream> stream;
    HRESULT hr = (*f)->CreateStream(&stream);
    // The stream reads the caller's bytes in place, so png has to stay alive until decoding ends.
    if (SUCCEEDED(hr)) hr = stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()));
    ComPtr<IWICBitmapDecoder> dec;
    if (SUCCEEDED(hr)) hr = (*f)->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &dec);
    ComPtr<IWICBitmapFrameDecode> frame;
    if (SUCCEEDED(hr)) hr = dec->GetFrame(0, &frame);
    UINT w = 0, h = 0;
    if (SUCCEEDED(hr)) hr = frame->GetSize(&w, &h);
    if (FAILED(hr)) return fail(hrError("PNG ilegible", hr));
    // At the limit the pixels take 8192 * 8192 * 4 = 268,435,456 bytes, which still fits a UINT.
    if (w == 0 || h == 0 || w > 8192 || h > 8192) return fail("PNG de tamaño inválido");
    // Decoders report their native format (32bppBGRA for an RGBA PNG): convert.
    ComPtr<IWICFormatConverter> conv;
    hr = (*f)->CreateFormatConverter(&conv);
    if (SUCCEEDED(hr))
        hr = conv->Initialize(frame.Get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                              WICBitmapPaletteTypeCustom);
    rgbaImage img(static_cast<int>(w), static_cast<int>(h));
    if (SUCCEEDED(hr)) hr = conv->CopyPixels(nullptr, w * 4, static_cast<UINT>(img.pix.size()), img.pix.data());
    if (FAILED(hr)) return fail(hrError("PNG ilegible", hr));
    return img;
}

rgbaColor rgbaImage::at(int x, int y) const {
    // With width 10, the pixel at x 2, y 3 starts at byte (3 * 10 + 2) * 4 = 128. The caller must
    // keep x and y inside the image.
    const std::uint8_t* p = &pix[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace vt

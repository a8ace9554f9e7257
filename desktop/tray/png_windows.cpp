/*
 * Decodes and encodes PNG through WIC, with straight RGBA on the outside in both directions. Each
 * call joins COM, creates its own factory and releases everything before it returns, so calls
 * share no state. The WIC steps form a chain on `hr`: a step runs only if the one before
 * succeeded, and the first failure is the one reported. Decoding goes from memory stream to frame
 * to format converter to pixels; encoding writes a frame into a memory stream and copies the
 * finished bytes out.
 */
#include "desktop/tray/png_windows.hpp"

#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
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
        // S_FALSE, for a thread that had already joined, counts as success and needs its own
        // CoUninitialize; a failed join must not be balanced, or it would undo someone else's.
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

class wicCodec final : public pngCodec {
public:
    result<rgbaImage> decode(std::span<const std::uint8_t> png) override {
        // The limit of 64 MiB also keeps the size within the DWORD that the stream takes below.
        if (png.empty() || png.size() > 64u << 20) return fail("PNG vacío o demasiado grande");
        // Declared before the COM pointers so that it is destroyed last: they must be released
        // while COM is still up on this thread.
        comScope com;
        auto f = factory();
        if (!f) return fail(f.error());
        ComPtr<IWICStream> stream;
        HRESULT hr = (*f)->CreateStream(&stream);
        // The stream reads the caller's bytes in place instead of copying them, so `png` must stay
        // valid until the pixels are out. The stream is only read here, which is why the
        // const_cast does no harm.
        if (SUCCEEDED(hr))
            hr = stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()));
        ComPtr<IWICBitmapDecoder> dec;
        if (SUCCEEDED(hr))
            hr = (*f)->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &dec);
        ComPtr<IWICBitmapFrameDecode> frame;
        if (SUCCEEDED(hr)) hr = dec->GetFrame(0, &frame);
        UINT w = 0, h = 0;
        if (SUCCEEDED(hr)) hr = frame->GetSize(&w, &h);
        if (FAILED(hr)) return fail(hrError("PNG ilegible", hr));
        // Checked before the pixel buffer is allocated, since a small file can declare a huge
        // image. At 8192x8192 the buffer is 268435456 bytes, which still fits the UINT that
        // CopyPixels takes.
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

    result<std::vector<std::uint8_t>> encode(const rgbaImage& straight) override {
        if (straight.width <= 0 || straight.height <= 0 ||
            straight.pix.size() != static_cast<std::size_t>(straight.width) * straight.height * 4)
            return fail("imagen inválida");
        comScope com;
        auto f = factory();
        if (!f) return fail(f.error());
        ComPtr<IStream> mem(SHCreateMemStream(nullptr, 0));
        if (!mem) return fail("sin memoria para el PNG");
        ComPtr<IWICBitmapEncoder> enc;
        HRESULT hr = (*f)->CreateEncoder(GUID_ContainerFormatPng, nullptr, &enc);
        if (SUCCEEDED(hr)) hr = enc->Initialize(mem.Get(), WICBitmapEncoderNoCache);
        ComPtr<IWICBitmapFrameEncode> frame;
        ComPtr<IPropertyBag2> props;
        if (SUCCEEDED(hr)) hr = enc->CreateNewFrame(&frame, &props);
        if (SUCCEEDED(hr)) hr = frame->Initialize(props.Get());
        const UINT w = static_cast<UINT>(straight.width), h = static_cast<UINT>(straight.height);
        if (SUCCEEDED(hr)) hr = frame->SetSize(w, h);
        WICPixelFormatGUID fmt = GUID_WICPixelFormat32bppRGBA;
        if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&fmt);
        if (FAILED(hr)) return fail(hrError("no se pudo codificar el PNG", hr));
        // The encoder may answer with the format it really takes; only these two are ours.
        std::vector<std::uint8_t> px = straight.pix;
        // BGRA differs only in the order of red and blue: the bytes 1, 2, 3, 4 become 3, 2, 1, 4.
        // The swap is done on the copy, so the caller's image stays as it is.
        if (IsEqualGUID(fmt, GUID_WICPixelFormat32bppBGRA)) {
            for (std::size_t i = 0; i + 3 < px.size(); i += 4) std::swap(px[i], px[i + 2]);
        } else if (!IsEqualGUID(fmt, GUID_WICPixelFormat32bppRGBA)) {
            return fail("el codificador PNG no acepta RGBA de 32 bits");
        }
        hr = frame->WritePixels(h, w * 4, static_cast<UINT>(px.size()), px.data());
        // The frame has to be committed before the encoder, and both before Stat, because the PNG
        // in the stream is complete only then.
        if (SUCCEEDED(hr)) hr = frame->Commit();
        if (SUCCEEDED(hr)) hr = enc->Commit();
        STATSTG st{};
        if (SUCCEEDED(hr)) hr = mem->Stat(&st, STATFLAG_NONAME);
        if (SUCCEEDED(hr) && st.cbSize.QuadPart > (64u << 20)) hr = E_OUTOFMEMORY;
        std::vector<std::uint8_t> out;
        if (SUCCEEDED(hr)) {
            out.resize(static_cast<std::size_t>(st.cbSize.QuadPart));
            LARGE_INTEGER zero{};
            // Writing left the stream's position behind the data, so it goes back to the start
            // before the read.
            hr = mem->Seek(zero, STREAM_SEEK_SET, nullptr);
            ULONG got = 0;
            if (SUCCEEDED(hr)) hr = mem->Read(out.data(), static_cast<ULONG>(out.size()), &got);
            // A short read counts as a failure, as the rest of `out` would be zeros instead of PNG
            // data.
            if (SUCCEEDED(hr) && got != out.size()) hr = E_FAIL;
        }
        if (FAILED(hr)) return fail(hrError("no se pudo codificar el PNG", hr));
        return out;
    }
};

}  // namespace

pngCodec& wicPNG() {
    static wicCodec codec;
    return codec;
}

}  // namespace vt

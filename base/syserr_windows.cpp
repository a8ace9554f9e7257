#include "base/syserr_windows.hpp"

#include <windows.h>

#include "base/text.hpp"

namespace vt {

namespace {

// Fixed Spanish texts: the system's own FormatMessage texts follow the Windows display
// language, and the log must read the same on every PC. One row per code.
constexpr systemErrorEntry entries[] = {
    {ERROR_SUCCESS, "operación correcta"},
    {ERROR_INVALID_FUNCTION, "función no válida"},
    {ERROR_FILE_NOT_FOUND, "no se encontró el archivo"},
    {ERROR_PATH_NOT_FOUND, "no se encontró la ruta"},
    {ERROR_TOO_MANY_OPEN_FILES, "demasiados archivos abiertos"},
    {ERROR_ACCESS_DENIED, "acceso denegado"},
    {ERROR_INVALID_HANDLE, "identificador no válido"},
    {ERROR_NOT_ENOUGH_MEMORY, "memoria insuficiente"},
    {ERROR_INVALID_DATA, "datos no válidos"},
    {ERROR_OUTOFMEMORY, "memoria insuficiente"},
    {ERROR_INVALID_DRIVE, "unidad no válida"},
    {ERROR_WRITE_PROTECT, "el medio está protegido contra escritura"},
    {ERROR_NOT_READY, "el dispositivo no está listo"},
    {ERROR_WRITE_FAULT, "error de escritura"},
    {ERROR_READ_FAULT, "error de lectura"},
    {ERROR_SHARING_VIOLATION, "el archivo está en uso por otro proceso"},
    {ERROR_LOCK_VIOLATION, "el archivo está bloqueado por otro proceso"},
    {ERROR_HANDLE_EOF, "fin de archivo"},
    {ERROR_HANDLE_DISK_FULL, "el disco está lleno"},
    {ERROR_NOT_SUPPORTED, "operación no admitida"},
    {ERROR_FILE_EXISTS, "el archivo ya existe"},
    {ERROR_CANNOT_MAKE, "no se pudo crear el archivo o la carpeta"},
    {ERROR_INVALID_PARAMETER, "parámetro no válido"},
    {ERROR_BROKEN_PIPE, "la canalización se cerró"},
    {ERROR_DISK_FULL, "el disco está lleno"},
    {ERROR_CALL_NOT_IMPLEMENTED, "función no disponible en este sistema"},
    {ERROR_INSUFFICIENT_BUFFER, "búfer insuficiente"},
    {ERROR_INVALID_NAME, "nombre de archivo no válido"},
    {ERROR_MOD_NOT_FOUND, "no se encontró el módulo"},
    {ERROR_PROC_NOT_FOUND, "no se encontró la función"},
    {ERROR_DIR_NOT_EMPTY, "la carpeta no está vacía"},
    {ERROR_BAD_PATHNAME, "ruta no válida"},
    {ERROR_BUSY, "el recurso está ocupado"},
    {ERROR_ALREADY_EXISTS, "ya existe"},
    {ERROR_FILENAME_EXCED_RANGE, "la ruta es demasiado larga"},
    {ERROR_ENVVAR_NOT_FOUND, "no existe la variable de entorno"},
    {ERROR_MORE_DATA, "hay más datos"},
    {ERROR_NO_MORE_ITEMS, "no hay más elementos"},
    {ERROR_DIRECTORY, "nombre de carpeta no válido"},
    {ERROR_PARTIAL_COPY, "solo se completó una parte de la lectura o escritura"},
    {ERROR_OPERATION_ABORTED, "operación cancelada"},
    {ERROR_IO_INCOMPLETE, "la operación de E/S no terminó"},
    {ERROR_IO_PENDING, "operación de E/S pendiente"},
    {ERROR_NOACCESS, "acceso a memoria no válido"},
    {ERROR_PIPE_BUSY, "la canalización está ocupada"},
    {ERROR_NO_DATA, "la canalización se está cerrando"},
    {ERROR_PIPE_NOT_CONNECTED, "la canalización no está conectada"},
    {ERROR_TIMEOUT, "se agotó el tiempo de espera"},
    {WAIT_TIMEOUT, "se agotó el tiempo de espera"},
    {ERROR_INVALID_FLAGS, "indicadores no válidos"},
    {ERROR_NOT_FOUND, "no se encontró el elemento"},
    {ERROR_CANCELLED, "la operación fue cancelada por el usuario"},
    {ERROR_PRIVILEGE_NOT_HELD, "falta un privilegio necesario"},
    {740,  // ERROR_ELEVATION_REQUIRED (not in mingw-w64's winerror.h)
     "la operación requiere permisos de administrador"},
    {ERROR_SERVICE_DOES_NOT_EXIST, "el servicio no existe"},
    {ERROR_SERVICE_NOT_ACTIVE, "el servicio no está en ejecución"},
    {ERROR_INVALID_WINDOW_HANDLE, "ventana no válida"},
    {ERROR_CLASS_ALREADY_EXISTS, "la clase de ventana ya existe"},
    {ERROR_FILE_INVALID, "el archivo ya no es válido"},
    {ERROR_NO_SYSTEM_RESOURCES, "recursos del sistema insuficientes"},
    {ERROR_INVALID_USER_BUFFER, "búfer no válido"},
    {ERROR_NOT_ENOUGH_QUOTA, "cuota insuficiente"},
    {ERROR_BAD_EXE_FORMAT, "no es un programa válido"},
    // Data Protection API, returned as Win32 codes by GetLastError.
    {static_cast<unsigned long>(NTE_BAD_DATA), "datos cifrados dañados"},
    {static_cast<unsigned long>(NTE_BAD_KEY), "clave no válida"},
    {static_cast<unsigned long>(NTE_BAD_KEY_STATE), "la clave no se puede usar con este usuario"},
};

}  // namespace

// The span points into the static table, so it stays valid for the life of the process and the
// caller frees nothing. Its length comes from the array, so a new row shows up here and in the
// lookup below with no other edit.
std::span<const systemErrorEntry> systemErrorTexts() noexcept { return entries; }

// The code is a parameter and GetLastError is not called here, so the caller must take the code
// before another system call replaces it. The number is part of every result, which keeps codes
// without a row distinguishable: 5 gives "acceso denegado (error 5)" and 12345 gives "error del
// sistema (error 12345)".
std::string systemErrorText(unsigned long code) {
    // This stays when no row matches, so the %s below always has a text to print.
    const char* text = "error del sistema";
    for (const auto& e : entries) {
        // The first match ends a linear search, so rows need no sorting, but a second row for the
        // same code would never be reached. Two codes may share a phrase, as
        // ERROR_NOT_ENOUGH_MEMORY and ERROR_OUTOFMEMORY do; the number still tells them apart.
        if (e.code == code) {
            text = e.text;
            break;
        }
    }
    // HRESULT-style codes read better in hexadecimal, as Windows documents them.
    if (code > 0xFFFFu) return strf("%s (error 0x%08lX)", text, code);
    // Codes up to 65535 (0xFFFF) end here in decimal. NTE_BAD_DATA, for example, took the branch
    // above and reads "error 0x80090005" instead of 2148073477.
    return strf("%s (error %lu)", text, code);
}

error systemError(const char* what, unsigned long code) {
    return error::make(strf("%s: %s", what, systemErrorText(code).c_str()));
}

}  // namespace vt

#include "base/syserr_windows.hpp"

#include <windows.h>

#include "base/text.hpp"

namespace vt {

namespace {

// Fixed Spanish texts: the system's own FormatMessage texts follow the Windows display
// language, and the log must read the same on every PC.
const char* describe(unsigned long code) {
    switch (code) {
        case ERROR_SUCCESS: return "operación correcta";
        case ERROR_INVALID_FUNCTION: return "función no válida";
        case ERROR_FILE_NOT_FOUND: return "no se encontró el archivo";
        case ERROR_PATH_NOT_FOUND: return "no se encontró la ruta";
        case ERROR_TOO_MANY_OPEN_FILES: return "demasiados archivos abiertos";
        case ERROR_ACCESS_DENIED: return "acceso denegado";
        case ERROR_INVALID_HANDLE: return "identificador no válido";
        case ERROR_NOT_ENOUGH_MEMORY: return "memoria insuficiente";
        case ERROR_INVALID_DATA: return "datos no válidos";
        case ERROR_OUTOFMEMORY: return "memoria insuficiente";
        case ERROR_INVALID_DRIVE: return "unidad no válida";
        case ERROR_WRITE_PROTECT: return "el medio está protegido contra escritura";
        case ERROR_NOT_READY: return "el dispositivo no está listo";
        case ERROR_WRITE_FAULT: return "error de escritura";
        case ERROR_READ_FAULT: return "error de lectura";
        case ERROR_SHARING_VIOLATION: return "el archivo está en uso por otro proceso";
        case ERROR_LOCK_VIOLATION: return "el archivo está bloqueado por otro proceso";
        case ERROR_HANDLE_EOF: return "fin de archivo";
        case ERROR_HANDLE_DISK_FULL: return "el disco está lleno";
        case ERROR_NOT_SUPPORTED: return "operación no admitida";
        case ERROR_FILE_EXISTS: return "el archivo ya existe";
        case ERROR_CANNOT_MAKE: return "no se pudo crear el archivo o la carpeta";
        case ERROR_INVALID_PARAMETER: return "parámetro no válido";
        case ERROR_BROKEN_PIPE: return "la canalización se cerró";
        case ERROR_DISK_FULL: return "el disco está lleno";
        case ERROR_CALL_NOT_IMPLEMENTED: return "función no disponible en este sistema";
        case ERROR_INSUFFICIENT_BUFFER: return "búfer insuficiente";
        case ERROR_INVALID_NAME: return "nombre de archivo no válido";
        case ERROR_MOD_NOT_FOUND: return "no se encontró el módulo";
        case ERROR_PROC_NOT_FOUND: return "no se encontró la función";
        case ERROR_DIR_NOT_EMPTY: return "la carpeta no está vacía";
        case ERROR_BAD_PATHNAME: return "ruta no válida";
        case ERROR_BUSY: return "el recurso está ocupado";
        case ERROR_ALREADY_EXISTS: return "ya existe";
        case ERROR_FILENAME_EXCED_RANGE: return "la ruta es demasiado larga";
        case ERROR_ENVVAR_NOT_FOUND: return "no existe la variable de entorno";
        case ERROR_MORE_DATA: return "hay más datos";
        case ERROR_NO_MORE_ITEMS: return "no hay más elementos";
        case ERROR_DIRECTORY: return "nombre de carpeta no válido";
        case ERROR_PARTIAL_COPY: return "solo se completó una parte de la lectura o escritura";
        case ERROR_OPERATION_ABORTED: return "operación cancelada";
        case ERROR_IO_INCOMPLETE: return "la operación de E/S no terminó";
        case ERROR_IO_PENDING: return "operación de E/S pendiente";
        case ERROR_NOACCESS: return "acceso a memoria no válido";
        case ERROR_PIPE_BUSY: return "la canalización está ocupada";
        case ERROR_NO_DATA: return "la canalización se está cerrando";
        case ERROR_PIPE_NOT_CONNECTED: return "la canalización no está conectada";
        case ERROR_TIMEOUT: return "se agotó el tiempo de espera";
        case WAIT_TIMEOUT: return "se agotó el tiempo de espera";
        case ERROR_INVALID_FLAGS: return "indicadores no válidos";
        case ERROR_NOT_FOUND: return "no se encontró el elemento";
        case ERROR_CANCELLED: return "la operación fue cancelada por el usuario";
        case ERROR_PRIVILEGE_NOT_HELD: return "falta un privilegio necesario";
        case 740:  // ERROR_ELEVATION_REQUIRED return "la operación requiere permisos de administrador";
        case ERROR_SERVICE_DOES_NOT_EXIST: return "el servicio no existe";
        case ERROR_SERVICE_NOT_ACTIVE: return "el servicio no está en ejecución";
        case ERROR_INVALID_WINDOW_HANDLE: return "ventana no válida";
        case ERROR_CLASS_ALREADY_EXISTS: return "la clase de ventana ya existe";
        case ERROR_FILE_INVALID: return "el archivo ya no es válido";
        case ERROR_NO_SYSTEM_RESOURCES: return "recursos del sistema insuficientes";
        case ERROR_INVALID_USER_BUFFER: return "búfer no válido";
        case ERROR_NOT_ENOUGH_QUOTA: return "cuota insuficiente";
        case ERROR_BAD_EXE_FORMAT: return "no es un programa válido";
        // Data Protection API, returned as Win32 codes by GetLastError.
        case static_cast<unsigned long>(NTE_BAD_DATA): return "datos cifrados dañados";
        case static_cast<unsigned long>(NTE_BAD_KEY): return "clave no válida";
        case static_cast<unsigned long>(NTE_BAD_KEY_STATE): return "la clave no se puede usar con este usuario";
        default: return nullptr;
    }
}

}  // namespace

std::string systemErrorText(unsigned long code) {
    const char* text = describe(code);
    if (!text) text = "error del sistema";
    // HRESULT-style codes read better in hexadecimal, as Windows documents them.
    if (code > 0xFFFFu) return strf("%s (error 0x%08lX)", text, code);
    return strf("%s (error %lu)", text, code);
}

}  // namespace vt

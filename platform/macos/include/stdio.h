// The standard streams of macOS's libSystem: FILE is struct __sFILE and the three
// streams are the variables __stdinp, __stdoutp and __stderrp.
#ifndef MB2_DARWIN_STDIO_H
#define MB2_DARWIN_STDIO_H

#include <stdarg.h>

#include "_mb2_darwin.h"

// Lies outside the unsigned char range, so fgetc's result must stay an int: byte 0xFF comes back
// as 255, and storing it in a signed char would make it look like the end.
#define EOF (-1)
#define BUFSIZ 1024
#define FILENAME_MAX 1024
#define FOPEN_MAX 20
#define L_tmpnam 1024
#define TMP_MAX 308915776
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#define _IOFBF 0
#define _IOLBF 1
#define _IONBF 2

MB2_BEGIN_C
typedef struct __sFILE FILE;
typedef long long fpos_t;
extern FILE* __stdinp;
extern FILE* __stdoutp;
extern FILE* __stderrp;
// Macros, because the library exports the streams under the other names.
#define stdin __stdinp
#define stdout __stdoutp
#define stderr __stderrp

// Argument 3 is the format and checking starts at argument 4. The return value is the full length:
// "hello" into 4 bytes stores "hel" and returns 5, so a result not below the size means
// truncation.
int snprintf(char*, size_t, const char*, ...) __attribute__((format(printf, 3, 4)));
// The 0 limits checking to the format string, as a va_list's contents are unknown to the compiler.
int vsnprintf(char*, size_t, const char*, va_list) __attribute__((format(printf, 3, 0)));
int sprintf(char*, const char*, ...);
int vsprintf(char*, const char*, va_list);
int printf(const char*, ...);
int vprintf(const char*, va_list);
int fprintf(FILE*, const char*, ...);
int vfprintf(FILE*, const char*, va_list);
int sscanf(const char*, const char*, ...);
int vsscanf(const char*, const char*, va_list);
int scanf(const char*, ...);
int vscanf(const char*, va_list);
int fscanf(FILE*, const char*, ...);
int vfscanf(FILE*, const char*, va_list);
FILE* fopen(const char*, const char*);
FILE* freopen(const char*, const char*, FILE*);
int fclose(FILE*);
int fflush(FILE*);
// Counts whole items, not bytes; after a short count, feof and ferror tell the end from a failure.
size_t fread(void*, size_t, size_t, FILE*);
size_t fwrite(const void*, size_t, size_t, FILE*);
int fgetc(FILE*);
int getc(FILE*);
int getchar(void);
char* fgets(char*, int, FILE*);
int fputc(int, FILE*);
int putc(int, FILE*);
int putchar(int);
int fputs(const char*, FILE*);
int puts(const char*);
int ungetc(int, FILE*);
int fseek(FILE*, long, int);
long ftell(FILE*);
void rewind(FILE*);
int fgetpos(FILE*, fpos_t*);
int fsetpos(FILE*, const fpos_t*);
void clearerr(FILE*);
int feof(FILE*);
int ferror(FILE*);
void perror(const char*);
int remove(const char*);
int rename(const char*, const char*);
FILE* tmpfile(void);
char* tmpnam(char*);
void setbuf(FILE*, char*);
// Must come before any other operation on the stream, and a supplied buffer must outlive it.
int setvbuf(FILE*, char*, int, size_t);
MB2_END_C

#endif

/* ATRAC9 decoding with the C interface of the Vita's ATRAC9 decoder library.
 *
 * A handle decodes one stream: initialise it with the stream's 4-byte
 * configuration, then call Atrac9Decode once per frame (a superframe holds
 * framesInSuperframe frames back to back); each call consumes the frame's
 * bytes and writes frameSamples * channels interleaved signed 16-bit samples.
 * Every function returns 0 on success and a non-zero ATRAC9_ERR_* code on
 * failure. A handle is used by one thread at a time; distinct handles are
 * independent. */
#ifndef KX_ATRAC9_H
#define KX_ATRAC9_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ATRAC9_ERR_INVALID_ARGUMENT = 1, /* a null handle or pointer */
    ATRAC9_ERR_NOT_INITIALIZED = 2,  /* Atrac9InitDecoder has not succeeded */
    ATRAC9_ERR_BAD_SYNC = 3,         /* the configuration does not start with 0xFE */
    ATRAC9_ERR_RESERVED_CONFIG = 4,  /* a reserved channel configuration or superframe index, or the check bit set */
    ATRAC9_ERR_OUT_OF_MEMORY = 5,
    ATRAC9_ERR_DECODER = 6,          /* the decoder could not be set up */
    ATRAC9_ERR_BAD_FRAME = 7         /* the frame is not valid ATRAC9 */
};

typedef struct Atrac9CodecInfo {
    int channels;
    int channelConfigIndex;
    int samplingRate;       /* Hz */
    int superframeSize;     /* bytes */
    int framesInSuperframe;
    int frameSamples;       /* samples per channel in one frame */
    int wlength;            /* log2 of frameSamples */
    unsigned char configData[4];
} Atrac9CodecInfo;

/* A new handle, or null when memory runs out. Release it with Atrac9ReleaseHandle. */
void* Atrac9GetHandle(void);
/* Releases a handle and everything it holds; null is ignored. */
void Atrac9ReleaseHandle(void* handle);
/* (Re)initialises the handle for the stream described by the 4 bytes at configData;
 * on failure the handle is left uninitialised. */
int Atrac9InitDecoder(void* handle, unsigned char* configData);
/* Decodes the frame at `audio` (it must hold the frame's bytes) into `pcm` (room for
 * frameSamples * channels samples) and stores the bytes consumed in *bytesUsed. */
int Atrac9Decode(void* handle, const unsigned char* audio, short* pcm, int* bytesUsed);
/* The stream's parameters, once initialised. */
int Atrac9GetCodecInfo(void* handle, Atrac9CodecInfo* info);

#ifdef __cplusplus
}
#endif

#endif

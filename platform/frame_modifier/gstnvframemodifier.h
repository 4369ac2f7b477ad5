#ifndef ORVANE_PLATFORM_GST_NV_FRAME_MODIFIER_H
#define ORVANE_PLATFORM_GST_NV_FRAME_MODIFIER_H

/* The library's own "nvframemodifier" element: a filter for RGBA video in
 * system memory (hardware NVMM buffers need a platform build of the element).
 * Per frame, on the streaming thread:
 *   1. "handle-alpha" 1: the alpha channel is made opaque;
 *   2. "on-buffer-pre-marking" (guint size, guint8 *data) is emitted;
 *   3. "on-buffer" (guint size, guint8 *data) is emitted; handlers may change
 *      the pixels in place and the changed pixels go downstream;
 *   4. the watermark held by the hardware buffer "watermark-fd" (B, G, R, A
 *      bytes) is blended in at ("watermark-x", "watermark-y") with its alpha
 *      multiplied by "watermark-alpha";
 *   5. "handle-alpha" 2: the alpha channel is made opaque.
 * The watermark is copied out of the buffer when "watermark-fd" is set, so
 * the buffer may be destroyed afterwards. "sw-only" tells whether the chain
 * carries system memory. */

#include <gst/gst.h>
#include <gst/video/video.h>

G_BEGIN_DECLS

#define ORVANE_TYPE_FRAME_MODIFIER (orvane_frame_modifier_get_type())
G_DECLARE_FINAL_TYPE(OrvaneFrameModifier, orvane_frame_modifier, ORVANE, FRAME_MODIFIER,
                     GstVideoFilter)

typedef enum {
  ORVANE_FRAME_MODIFIER_ALPHA_KEEP = 0,
  ORVANE_FRAME_MODIFIER_ALPHA_OPAQUE_IN = 1,
  ORVANE_FRAME_MODIFIER_ALPHA_OPAQUE_OUT = 2
} OrvaneFrameModifierAlpha;

/* Registers the element as "nvframemodifier" unless that factory already
 * exists (an installed platform plug-in wins). Needs GStreamer initialised;
 * safe to call from any thread, any number of times. Returns TRUE when the
 * factory is available afterwards. */
gboolean orvane_frame_modifier_register(void);

G_END_DECLS

#endif /* ORVANE_PLATFORM_GST_NV_FRAME_MODIFIER_H */

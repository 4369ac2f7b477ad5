/*
 * Implements the in-place RGBA video filter described in the header. For each frame, the streaming
 * thread first takes a snapshot of the properties and a watermark reference under the object lock.
 * It then optionally makes alpha opaque, emits the two signals with the frame's pixels, blends the
 * watermark in and optionally makes alpha opaque again. Setting watermark-fd copies the buffer's
 * pixels into a reference-counted Watermark, which the setter swaps in while the streaming thread
 * holds its own reference. orvane_frame_modifier_register makes the type available under the
 * factory name once per process.
 */
#include "gstnvframemodifier.h"

#include <string.h>

#include "nvbuf_utils.h"

GST_DEBUG_CATEGORY_STATIC(orvane_frame_modifier_debug);
#define GST_CAT_DEFAULT orvane_frame_modifier_debug

/* The name under which orvane_frame_modifier_register looks for an installed element, and
   otherwise registers this type. */
#define FACTORY_NAME "nvframemodifier"

/* Watermark pixels copied out of the hardware buffer; shared between the
 * property setter and the streaming thread by reference counting. */
typedef struct {
  gint width;
  gint height;
  /* Always width * 4: rows are packed tightly, whatever the pitch of the buffer they were copied
     from. */
  gsize stride;
  /* Flexible array member: the struct and its stride * height pixel bytes live in one
     reference-counted block, freed when the last reference is released. */
  guint8 pixels[]; /* B, G, R, A */
} Watermark;

struct _OrvaneFrameModifier {
  GstVideoFilter parent;

  /* Guarded by the object lock. */
  gboolean sw_only;
  /* One of OrvaneFrameModifierAlpha; the property spec limits it to 0 to 2. */
  gint handle_alpha;
  /* The last value set, reported back by the getter even when loading that descriptor gave no
     watermark. */
  gint watermark_fd;
  gint watermark_x;
  gint watermark_y;
  /* Multiplies each watermark pixel's own alpha; 0 to 1. */
  gdouble watermark_alpha;
  /* The setter releases the previous reference and finalize releases the last one; each frame
     takes its own reference for the blend. */
  Watermark *watermark; /* reference, or NULL */
};

enum {
  PROP_0,
  PROP_SW_ONLY,
  PROP_HANDLE_ALPHA,
  PROP_WATERMARK_FD,
  PROP_WATERMARK_X,
  PROP_WATERMARK_Y,
  PROP_WATERMARK_ALPHA,
};

/* Both signals are emitted once per frame with the buffer size in bytes and a pointer to the
   pixels, pre-marking first. */
enum { SIGNAL_ON_BUFFER_PRE_MARKING, SIGNAL_ON_BUFFER, LAST_SIGNAL };

static guint signals[LAST_SIGNAL];

/* Hardware (NVMM) buffers are handled only by a platform build of the element. */
#define FRAME_MODIFIER_CAPS GST_VIDEO_CAPS_MAKE("RGBA")

/* Both pads carry the same caps, so the filter never converts formats and can work in place. */
static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(FRAME_MODIFIER_CAPS));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(FRAME_MODIFIER_CAPS));

G_DEFINE_TYPE(OrvaneFrameModifier, orvane_frame_modifier, GST_TYPE_VIDEO_FILTER)

/* Serialises the mappings of the shared hardware buffers by our instances. */
static GMutex watermark_map_mutex;

/* Copies the pixels of a one-plane ARGB32 buffer into a new Watermark owned by the caller. It
   returns NULL with a warning when the descriptor is unknown, has another layout or cannot be
   mapped. */
static Watermark *watermark_load(gint fd) {
  NvBufferParams params;
  memset(&params, 0, sizeof(params));
  if (NvBufferGetParams(fd, &params) != 0 || params.num_planes < 1) {
    GST_WARNING("watermark buffer %d cannot be read", fd);
    return NULL;
  }
  /* The pitch may exceed width * 4 because of row padding, but never be smaller, since each row
     copy reads width * 4 bytes from the start of a pitch-sized row. */
  if (params.pixel_format != NvBufferColorFormat_ARGB32 || params.width[0] == 0 ||
      params.height[0] == 0 || params.pitch[0] < params.width[0] * 4) {
    GST_WARNING("watermark buffer %d has an unexpected layout", fd);
    return NULL;
  }
  /* Example: a 200 x 50 buffer with pitch 1024 gives stride 800 and 40000 pixel bytes; the 224
     padding bytes of each source row are dropped. */
  const gsize stride = (gsize)params.width[0] * 4;
  Watermark *watermark = g_rc_box_alloc0(sizeof(Watermark) + stride * params.height[0]);
  watermark->width = (gint)params.width[0];
  watermark->height = (gint)params.height[0];
  watermark->stride = stride;

  /* Map, copy and unmap stay inside one lock. The buffer calls hand every mapper of a descriptor
     the same mapping and drop it on any unmap, so another instance unmapping in between would pull
     the pixels away mid-copy. */
  g_mutex_lock(&watermark_map_mutex);
  void *mapped = NULL;
  gboolean ok = NvBufferMemMap(fd, 0, NvBufferMem_Read, &mapped) == 0 && mapped != NULL;
  if (ok) {
#ifdef ORVANE_HAVE_NVBUF_UTILS
    NvBufferMemSyncForCpu(fd, 0, &mapped);
#endif
    for (guint32 row = 0; row < params.height[0]; ++row) {
      memcpy(watermark->pixels + row * stride,
             (const guint8 *)mapped + (gsize)row * params.pitch[0], stride);
    }
    NvBufferMemUnMap(fd, 0, &mapped);
  }
  g_mutex_unlock(&watermark_map_mutex);
  /* The zero-filled Watermark is released before returning, so no reference escapes a failed load. */
  if (!ok) {
    GST_WARNING("watermark buffer %d cannot be mapped", fd);
    g_rc_box_release(watermark);
    return NULL;
  }
  return watermark;
}

/* Blends the watermark onto an RGBA frame with its top-left corner at (at_x, at_y), visiting only
   the rectangle that overlaps the frame, so any position is valid. Example: a 100-pixel-wide
   watermark at at_x -30 on a 640-wide frame draws frame columns 0 to 69 from watermark columns 30
   to 99. */
static void watermark_blend(const Watermark *watermark, gdouble alpha, gint at_x, gint at_y,
                            guint8 *frame, gint width, gint height, gsize frame_stride) {
  const gint x0 = MAX(at_x, 0);
  const gint y0 = MAX(at_y, 0);
  /* The sum is formed in 64 bits, so a position near G_MAXINT cannot overflow before MIN clamps it
     to the frame. */
  const gint x1 = MIN((gint64)at_x + watermark->width, width);
  const gint y1 = MIN((gint64)at_y + watermark->height, height);
  for (gint y = y0; y < y1; ++y) {
    const guint8 *source = watermark->pixels + (gsize)(y - at_y) * watermark->stride;
    guint8 *destination = frame + (gsize)y * frame_stride;
    for (gint x = x0; x < x1; ++x) {
      const guint8 *s = source + (gsize)(x - at_x) * 4;
      guint8 *d = destination + (gsize)x * 4;
      /* Effective opacity, rounded. Example: a pixel alpha of 200 at watermark-alpha 0.5 gives a =
         100 and rest = 155. A result of 0 leaves the frame pixel untouched. */
      const guint a = (guint)(s[3] * alpha + 0.5);
      if (a == 0) continue;
      const guint rest = 255 - a;
      /* The watermark is stored B, G, R, A while the frame is R, G, B, A, hence the swapped source
         indices. Each channel is (source × a + frame × rest) / 255, rounded; with a = 100, a red
         source of 255 over a frame red of 0 gives (25500 + 127) / 255 = 100. */
      d[0] = (guint8)((s[2] * a + d[0] * rest + 127) / 255);
      d[1] = (guint8)((s[1] * a + d[1] * rest + 127) / 255);
      d[2] = (guint8)((s[0] * a + d[2] * rest + 127) / 255);
      /* Alpha is composited "over": a plus the frame alpha scaled by rest. An opaque frame stays
         opaque: 100 + (255 × 155 + 127) / 255 = 100 + 155 = 255. */
      d[3] = (guint8)(a + (d[3] * rest + 127) / 255);
    }
  }
}

/* Sets byte 3 of every pixel, the alpha of RGBA, to 255; padding bytes past width * 4 in each row
   are left alone. */
static void make_opaque(guint8 *frame, gint width, gint height, gsize stride) {
  for (gint y = 0; y < height; ++y) {
    guint8 *row = frame + (gsize)y * stride;
    for (gint x = 0; x < width; ++x) row[(gsize)x * 4 + 3] = 0xFF;
  }
}

/* Runs on the streaming thread for each buffer, in place, so pixel changes made by signal handlers
   and by the blend are what goes downstream. */
static GstFlowReturn orvane_frame_modifier_transform_frame_ip(GstVideoFilter *filter,
                                                              GstVideoFrame *frame) {
  OrvaneFrameModifier *self = ORVANE_FRAME_MODIFIER(filter);
  guint8 *data = GST_VIDEO_FRAME_PLANE_DATA(frame, 0);
  const gint width = GST_VIDEO_FRAME_WIDTH(frame);
  const gint height = GST_VIDEO_FRAME_HEIGHT(frame);
  const gint stride_signed = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0);
  /* Rejects a missing plane and any stride shorter than a packed row, negative strides included,
     since every pass below walks width * 4 bytes per row at multiples of the stride. */
  if (data == NULL || stride_signed < width * 4) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, (NULL), ("unsupported frame layout"));
    return GST_FLOW_ERROR;
  }
  const gsize stride = (gsize)stride_signed;
  /* The size handed to the signals includes row padding: 640 x 480 with stride 2560 gives 1228800. */
  const gsize size = stride * (gsize)height;

  /* One snapshot of the settings plus a reference of its own lets the rest of the frame run
     unlocked. A concurrent setter can then neither tear these values nor free the pixels in use. */
  GST_OBJECT_LOCK(self);
  const gint handle_alpha = self->handle_alpha;
  const gint at_x = self->watermark_x;
  const gint at_y = self->watermark_y;
  const gdouble alpha = self->watermark_alpha;
  Watermark *watermark = self->watermark != NULL ? g_rc_box_acquire(self->watermark) : NULL;
  GST_OBJECT_UNLOCK(self);

  /* Opaque-in runs before the signals, so handlers see alpha 255; opaque-out runs last, so it also
     overrides the alpha the blend produced. */
  if (handle_alpha == ORVANE_FRAME_MODIFIER_ALPHA_OPAQUE_IN) make_opaque(data, width, height, stride);
  /* Handlers run synchronously on this thread without the object lock held and may change the
     pixels in place. */
  g_signal_emit(self, signals[SIGNAL_ON_BUFFER_PRE_MARKING], 0, (guint)size, data);
  g_signal_emit(self, signals[SIGNAL_ON_BUFFER], 0, (guint)size, data);
  if (watermark != NULL) {
    watermark_blend(watermark, alpha, at_x, at_y, data, width, height, stride);
    g_rc_box_release(watermark);
  }
  if (handle_alpha == ORVANE_FRAME_MODIFIER_ALPHA_OPAQUE_OUT) make_opaque(data, width, height, stride);
  return GST_FLOW_OK;
}

/* Each field changes under the object lock, because the streaming thread reads these fields under
   that lock while playing. */
static void orvane_frame_modifier_set_property(GObject *object, guint prop_id, const GValue *value,
                                               GParamSpec *pspec) {
  OrvaneFrameModifier *self = ORVANE_FRAME_MODIFIER(object);
  switch (prop_id) {
    case PROP_SW_ONLY:
      GST_OBJECT_LOCK(self);
      self->sw_only = g_value_get_boolean(value);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_HANDLE_ALPHA:
      GST_OBJECT_LOCK(self);
      self->handle_alpha = g_value_get_int(value);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_WATERMARK_FD: {
      const gint fd = g_value_get_int(value);
      /* A descriptor of 0 or below clears the watermark, and so does a failed load. Loading maps
         and copies the buffer, so it runs before the object lock is taken. */
      Watermark *loaded = fd > 0 ? watermark_load(fd) : NULL;
      GST_OBJECT_LOCK(self);
      Watermark *previous = self->watermark;
      self->watermark = loaded;
      self->watermark_fd = fd;
      GST_OBJECT_UNLOCK(self);
      /* The old reference is dropped outside the lock; if a frame still holds it, the pixels live
         until that frame releases them. */
      if (previous != NULL) g_rc_box_release(previous);
      break;
    }
    case PROP_WATERMARK_X:
      GST_OBJECT_LOCK(self);
      self->watermark_x = g_value_get_int(value);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_WATERMARK_Y:
      GST_OBJECT_LOCK(self);
      self->watermark_y = g_value_get_int(value);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_WATERMARK_ALPHA:
      GST_OBJECT_LOCK(self);
      self->watermark_alpha = g_value_get_double(value);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void orvane_frame_modifier_get_property(GObject *object, guint prop_id, GValue *value,
                                               GParamSpec *pspec) {
  OrvaneFrameModifier *self = ORVANE_FRAME_MODIFIER(object);
  /* One lock around the whole switch gives each read a value consistent with concurrent setters. */
  GST_OBJECT_LOCK(self);
  switch (prop_id) {
    case PROP_SW_ONLY:
      g_value_set_boolean(value, self->sw_only);
      break;
    case PROP_HANDLE_ALPHA:
      g_value_set_int(value, self->handle_alpha);
      break;
    case PROP_WATERMARK_FD:
      g_value_set_int(value, self->watermark_fd);
      break;
    case PROP_WATERMARK_X:
      g_value_set_int(value, self->watermark_x);
      break;
    case PROP_WATERMARK_Y:
      g_value_set_int(value, self->watermark_y);
      break;
    case PROP_WATERMARK_ALPHA:
      g_value_set_double(value, self->watermark_alpha);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

/* Releases the element's own watermark reference before chaining up to the parent's finalize. */
static void orvane_frame_modifier_finalize(GObject *object) {
  OrvaneFrameModifier *self = ORVANE_FRAME_MODIFIER(object);
  if (self->watermark != NULL) g_rc_box_release(self->watermark);
  self->watermark = NULL;
  G_OBJECT_CLASS(orvane_frame_modifier_parent_class)->finalize(object);
}

static void orvane_frame_modifier_class_init(OrvaneFrameModifierClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GstVideoFilterClass *filter_class = GST_VIDEO_FILTER_CLASS(klass);

  object_class->set_property = orvane_frame_modifier_set_property;
  object_class->get_property = orvane_frame_modifier_get_property;
  object_class->finalize = orvane_frame_modifier_finalize;

  /* GST_PARAM_MUTABLE_PLAYING lets every property change while the pipeline plays, which is why
     the setter and the transform go through the object lock. */
  const GParamFlags flags =
      (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
  g_object_class_install_property(
      object_class, PROP_SW_ONLY,
      g_param_spec_boolean("sw-only", "Software only",
                           "The chain carries frames in system memory", TRUE, flags));
  g_object_class_install_property(
      object_class, PROP_HANDLE_ALPHA,
      g_param_spec_int("handle-alpha", "Handle alpha",
                       "0: keep the alpha channel; 1: make it opaque before the frame is handed "
                       "out; 2: make it opaque before the frame is pushed on",
                       ORVANE_FRAME_MODIFIER_ALPHA_KEEP, ORVANE_FRAME_MODIFIER_ALPHA_OPAQUE_OUT,
                       ORVANE_FRAME_MODIFIER_ALPHA_KEEP, flags));
  /* Accepts any int; only values above 0 are loaded as a buffer descriptor. */
  g_object_class_install_property(
      object_class, PROP_WATERMARK_FD,
      g_param_spec_int("watermark-fd", "Watermark buffer",
                       "Descriptor of the ARGB32 hardware buffer holding the watermark; 0 for none",
                       G_MININT, G_MAXINT, 0, flags));
  g_object_class_install_property(
      object_class, PROP_WATERMARK_X,
      g_param_spec_int("watermark-x", "Watermark x", "Column of the watermark's left edge",
                       G_MININT, G_MAXINT, 0, flags));
  g_object_class_install_property(
      object_class, PROP_WATERMARK_Y,
      g_param_spec_int("watermark-y", "Watermark y", "Row of the watermark's top edge", G_MININT,
                       G_MAXINT, 0, flags));
  g_object_class_install_property(
      object_class, PROP_WATERMARK_ALPHA,
      g_param_spec_double("watermark-alpha", "Watermark alpha",
                          "Opacity factor applied to the watermark", 0.0, 1.0, 1.0, flags));

  /* Neither signal has a class handler or an accumulator, so it only notifies connected handlers;
     the pointer is the frame's writable plane 0. */
  signals[SIGNAL_ON_BUFFER_PRE_MARKING] =
      g_signal_new("on-buffer-pre-marking", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, NULL,
                   NULL, NULL, G_TYPE_NONE, 2, G_TYPE_UINT, G_TYPE_POINTER);
  signals[SIGNAL_ON_BUFFER] =
      g_signal_new("on-buffer", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL,
                   G_TYPE_NONE, 2, G_TYPE_UINT, G_TYPE_POINTER);

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "Frame modifier", "Filter/Effect/Video",
      "Hands RGBA frames to the application and blends a watermark in", "Orvane SDK");

  /* Only the in-place hook is set, so GstVideoFilter maps each buffer and calls it once per frame. */
  filter_class->transform_frame_ip = orvane_frame_modifier_transform_frame_ip;
}

/* watermark_x, watermark_y and watermark start at zero from the zeroed instance memory; the values
   set here match the property defaults. */
static void orvane_frame_modifier_init(OrvaneFrameModifier *self) {
  self->sw_only = TRUE;
  self->handle_alpha = ORVANE_FRAME_MODIFIER_ALPHA_KEEP;
  self->watermark_fd = 0;
  self->watermark_alpha = 1.0;
  /* In place: the filter writes into the incoming buffer rather than a copy, which is what lets
     signal handlers change the frame that goes downstream. */
  gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}

/* The body runs once per process under g_once_init_enter, so concurrent and repeated calls all
   return the first call's result. */
gboolean orvane_frame_modifier_register(void) {
  static gsize once = 0;
  static gboolean available = FALSE;
  if (g_once_init_enter(&once)) {
    GST_DEBUG_CATEGORY_INIT(orvane_frame_modifier_debug, "orvane-framemodifier", 0,
                            "Orvane frame modifier");
    /* An already registered factory of that name wins; only its existence matters, so the lookup's
       reference is dropped at once. */
    GstElementFactory *installed = gst_element_factory_find(FACTORY_NAME);
    if (installed != NULL) {
      gst_object_unref(installed);
      available = TRUE;
    } else {
      /* Registered without a plugin and at GST_RANK_NONE, so auto-plugging never picks it;
         pipelines create it by factory name. */
      available = gst_element_register(NULL, FACTORY_NAME, GST_RANK_NONE, ORVANE_TYPE_FRAME_MODIFIER);
    }
    g_once_init_leave(&once, 1);
  }
  return available;
}

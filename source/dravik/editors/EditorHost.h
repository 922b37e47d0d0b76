// IEditorHost: what the record editors need of the document window that
// shows their valuation. The document window implements it; the editors
// find it through EditorHostOf and never include the window's header.

#ifndef DRAVIK_EDITORS_EDITORHOST_H
#define DRAVIK_EDITORS_EDITORHOST_H

class QString;
class TKelvo;

class IEditorHost {
 public:
  virtual ~IEditorHost() = default;
  // Makes sure the valuation has a capitalisation type named `name`: a new
  // one is entered in its editor (name fixed) and added to the tree. False
  // when the user cancels; the valuation is then unchanged.
  virtual bool EnsureCaptype(const QString& name) = 0;
};

// The host of the document window whose valuation is `kelvo`, or null when
// no window shows it (an editor opened on a loose valuation). GUI thread only.
IEditorHost* EditorHostOf(const TKelvo* kelvo);

#endif  // DRAVIK_EDITORS_EDITORHOST_H

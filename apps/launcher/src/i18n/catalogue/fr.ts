// Catalogue français. Espace insécable (\u00a0) avant « : ? ; ! » et dans les guillemets.
// One file per namespace in ./fr/; this file only puts them together.
import { labels } from "./fr/labels";
import { format } from "./fr/format";
import { language } from "./fr/language";
import { store } from "./fr/store";
import { local } from "./fr/local";
import { launcher } from "./fr/launcher";
import { admin } from "./fr/admin";
import { ux } from "./fr/ux";
import { charts } from "./fr/charts";
import { publishAccess } from "./fr/publish_access";
import { site } from "./fr/site";
import { curation } from "./fr/curation";
import { account } from "./fr/account";
import { workshop } from "./fr/workshop";
import { join } from "./fr/join";
import { creator } from "./fr/creator";
import { creatorEditor } from "./fr/creator_editor";
import type { Catalogue } from "./types";

export const fr: Catalogue = {
  labels,
  format,
  language,
  store,
  local,
  launcher,
  admin,
  ux,
  charts,
  publishAccess,
  site,
  curation,
  account,
  workshop,
  join,
  creator,
  creatorEditor,
};

// English catalogue. The other locales mirror its keys, kinds and arities.
// One file per namespace in ./en/; this file only puts them together.
import { labels } from "./en/labels";
import { format } from "./en/format";
import { language } from "./en/language";
import { store } from "./en/store";
import { local } from "./en/local";
import { launcher } from "./en/launcher";
import { admin } from "./en/admin";
import { ux } from "./en/ux";
import { charts } from "./en/charts";
import { publishAccess } from "./en/publish_access";
import { site } from "./en/site";
import { curation } from "./en/curation";
import { account } from "./en/account";
import { workshop } from "./en/workshop";
import { join } from "./en/join";
import { creator } from "./en/creator";
import { creatorEditor } from "./en/creator_editor";

export const en = {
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
